// MessageCopy - copying a message file's text, and the body of a composed
// message, into a message being written.
//
// Lines are copied whole and as they are, each ended CR LF: the header line
// by line, the body straight from the source's view, cut only where a line
// ends in a bare LF (or the text has no line end at all). The router's subject,
// once known, replaces the copy's Subject line (the subject keeps its
// leading space, so such a line has two after the colon); monitor copies
// name the addressed local users at the end of the header.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/CFile.h"
#include "core/NoCase.h"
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

// Written in pieces of this size: one write of a whole large message makes
// the kernel take large page-cache folios, which cost here twice as much
// as small ones to prepare.
constexpr size_t kCopyBlock = 256 * 1024;

void WriteInBlocks(MessageOut& out, const char* p, size_t size) {
    while (size > 0 && out.Ok()) {
        const size_t n = size < kCopyBlock ? size : kCopyBlock;
        out.Write(std::string_view(p, n));
        p += n;
        size -= n;
    }
}

// Whether the n bytes at p hold an LF with no CR before it; first: p is the
// start of the body, so an LF there has none. A plain loop the compiler
// turns into vector code, for the common body that has no such LF at all.
bool HasBareLf(const char* p, size_t n, bool first) {
    if (n == 0) return false;
    unsigned bad = p[0] == '\n' && (first || p[-1] != '\r');
    for (size_t i = 1; i < n; ++i) bad |= unsigned(p[i] == '\n') & unsigned(p[i - 1] != '\r');
    return bad != 0;
}

// The rest of the file from its position, as the line copy would give it:
// a line ended by a bare LF gets CR LF, and a last line without its LF is
// ended CR LF; every other byte is copied as it is, straight from the
// file's view, block by block (a message the SMTP server stored has no
// bare LF, so no block is cut).
void CopyBody(MessageOut& out, CFile& file) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!file.Peek(data, size) || size == 0) return;
    const char* const start = reinterpret_cast<const char*>(data);
    const char* const end = start + size;
    const char* p = start;
    const char* run = start;  // copied up to here
    while (p < end && out.Ok()) {
        const size_t n = std::min<size_t>(kCopyBlock, size_t(end - p));
        const char* const blockEnd = p + n;
        if (HasBareLf(p, n, p == start)) {
            for (const char* at = p;;) {
                const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(blockEnd - at)));
                if (lf == nullptr) break;
                if (lf == start || lf[-1] != '\r') {
                    WriteInBlocks(out, run, size_t(lf - run));
                    out.Write("\r\n");
                    run = lf + 1;
                }
                at = lf + 1;
            }
        }
        p = blockEnd;
        WriteInBlocks(out, run, size_t(p - run));
        run = p;
    }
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
        if (inHeader && putSubject && StartsWithNoCase(text, "Subject:")) {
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
        // Texts are written with "\n" (alerts from the string table among
        // them); a message has no bare LF, so each becomes CR LF.
        std::string text;
        text.reserve(m.text.size() + 16);
        for (size_t k = 0; k < m.text.size(); ++k) {
            if (m.text[k] == '\n' && (k == 0 || m.text[k - 1] != '\r')) text += '\r';
            text += m.text[k];
        }
        out.Printf(rt::kTextLine, text.c_str());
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
