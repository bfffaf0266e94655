// MessageCopy - copying a message file's text, and the body of a composed
// message, into a message being written.
//
// Lines are copied whole and as they are, each ended CR LF: the header line
// by line, the body straight from the source's view, cut only where a line
// ends in a bare LF (or the text has no line end at all). The router's subject,
// once known, replaces the copy's Subject line (the subject keeps its
// leading space, so such a line has two after the colon); monitor copies
// name the addressed local users at the end of the header.
#include <cstdarg>
#include <cstring>

#include "core/CFile.h"
#include "core/String.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/MessageOut.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"

namespace qelta::router_internal {

namespace rt = router_text;

bool Forwarded(std::string_view address, uint32_t ruleSet) {
    auto hooks = GetRouterHooks();
    return hooks->isForwarded && hooks->isForwarded(address, ruleSet);
}

bool NormalMailMode() { return SameName(GetSettings()->UnknownIncomingRecipient, "NormalMail"); }

bool BeginsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String out;
    out.VPrintf(fmt, args);
    va_end(args);
    return out.Str();
}

void Summary(int code, std::string_view name, uint64_t size) {
    auto hooks = GetRouterHooks();
    if (hooks->summaryEvent) hooks->summaryEvent(code, name, size);
}

bool WriteMonitorNames(MessageOut& out, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!IsLocalAddress(name, true, -1, 0, kForwardingIgnored, false)) continue;
        std::string domain;
        out.Printf(rt::kMonitorRecipient, SplitAddress(name, domain).c_str());
    }
    return out.Ok();
}

namespace {

// The rest of the file from its position, as the line copy would give it:
// a line ended by a bare LF gets CR LF, and a last line without its LF is
// ended CR LF; every other byte is copied as it is, straight from the
// file's view in runs between the bare LFs (a message the SMTP server
// stored has none, so its body is one write).
void CopyBody(MessageOut& out, CFile& file) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!file.Peek(data, size) || size == 0) return;
    const char* const start = reinterpret_cast<const char*>(data);
    const char* const end = start + size;
    const char* p = start;
    const char* run = start;
    while (out.Ok()) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (lf == nullptr) break;
        if (lf == start || lf[-1] != '\r') {
            out.Write(std::string_view(run, size_t(lf - run)));
            out.Write("\r\n");
            run = lf + 1;
        }
        p = lf + 1;
    }
    out.Write(std::string_view(run, size_t(end - run)));
    if (end[-1] != '\n') out.Write(end[-1] == '\r' ? "\n" : "\r\n");
    if (out.Ok()) file.Seek(file.GetPosition() + size);
}

}  // namespace

bool CopyMessageText(MessageOut& out, CFile& file, QueueFileType type, const char* reader,
                     const std::string* subject, const std::vector<std::string>* monitorNames,
                     bool headersOnly) {
    SkipToMessageText(file, type, reader);
    const bool putSubject = subject && *subject != rt::kUnknownSubject;
    bool inHeader = true;
    bool subjectSeen = false;
    String line;
    // Lines are taken with their ends so that the bytes between (a lone CR,
    // a NUL, any length) are copied as they are; only the end is CR LF.
    while (out.Ok() && file.Getline(line, true)) {
        std::string_view text = line.View();
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (inHeader && text.empty()) {
            if (headersOnly) return out.Ok();
            if (putSubject && !subjectSeen) out.Printf(rt::kSubjectLine, subject->c_str());
            if (monitorNames) WriteMonitorNames(out, *monitorNames);
            out.Write("\r\n");
            inHeader = false;
            break;
        }
        if (inHeader && putSubject && BeginsNoCase(text, "Subject:")) {
            out.Printf(rt::kSubjectLine, subject->c_str());
            subjectSeen = true;
            continue;
        }
        out.Write(text);
        out.Write("\r\n");
    }
    if (!inHeader) CopyBody(out, file);
    // Stopping short of the end means the source could not be read.
    if (out.Ok() && file.GetPosition() < file.Size()) out.Fail(GetLastError());
    return out.Ok();
}

bool WriteComposedBody(MessageOut& out, const ComposedMessage& m, const char* reader) {
    bool before = false;
    if (!m.text.empty()) {
        out.Printf(rt::kTextLine, m.text.c_str());
        before = true;
    }
    if (m.lines && !m.lines->empty()) {
        if (before) out.Write(rt::kSeparator);
        for (const std::string& l : *m.lines) out.Printf(rt::kTextLine, l.c_str());
        before = true;
    }
    if (m.file) {
        if (before) out.Write(rt::kSeparator);
        if (!CopyMessageText(out, *m.file, m.fileType, reader, nullptr, nullptr, m.headersOnly))
            return false;
    }
    return out.Ok();
}

}  // namespace qelta::router_internal
