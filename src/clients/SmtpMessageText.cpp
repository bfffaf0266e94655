// SmtpMessageText - header rewriting, folding and dot-stuffing of the text
// the SMTP client sends after DATA.
#include "clients/SmtpMessageText.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "clients/SmtpClientTexts.h"
#include "core/NoCase.h"
#include "router/AddressParser.h"
#include "router/HeaderRewrite.h"
#include "router/ReplyAddress.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

// Output is handed to the sink in blocks this large: a send per line would
// make a large message a million system calls.
constexpr size_t kSendBlock = 64 * 1024;
constexpr size_t kSubjectMax = 99;
constexpr size_t kLongNameWidth = 19;
constexpr size_t kLongNameIndent = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string> FoldHeaderLine(std::string_view line, size_t limit) {
    std::vector<std::string> out;
    // A fold must leave words on the line before it: never right after the
    // field name, never in a continuation's leading blanks.
    const size_t colon = line.find(':');
    size_t from = colon == std::string_view::npos ? 0 : colon + 1;
    while (line.size() > limit) {
        while (from < line.size() && IsBlank(line[from])) ++from;
        // The last blank that keeps this piece within the limit; failing
        // that, the first blank after it (a long piece beats a cut word).
        size_t at = std::string_view::npos;
        for (size_t i = limit; i > from; --i) {
            if (IsBlank(line[i])) {
                at = i;
                break;
            }
        }
        if (at == std::string_view::npos) {
            for (size_t i = std::max(limit + 1, from + 1); i < line.size(); ++i) {
                if (IsBlank(line[i])) {
                    at = i;
                    break;
                }
            }
        }
        if (at == std::string_view::npos) break;
        out.emplace_back(line.substr(0, at));
        line.remove_prefix(at);
        from = 0;
    }
    out.emplace_back(line);
    return out;
}

bool SendHeaderField(const TextSink& sink, std::string_view name, std::string_view value) {
    const size_t indentWidth = name.size() > kLongNameWidth ? kLongNameIndent : name.size() + 2;
    const std::string indent(indentWidth, ' ');
    std::string out;
    bool first = true;
    while (!value.empty()) {
        const size_t lf = value.find('\n');
        std::string_view piece = value.substr(0, lf);
        value = lf == std::string_view::npos ? std::string_view() : value.substr(lf + 1);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!first) piece = Trim(piece);
        if (piece.empty()) continue;
        std::string line = first ? std::string(name) + ": " : indent;
        line.append(piece);
        for (const std::string& folded : FoldHeaderLine(line)) out += folded + "\r\n";
        first = false;
    }
    if (first) out = std::string(name) + ": \r\n";
    return sink(out);
}

std::vector<std::string> TransmitNames(std::string_view transmit) {
    std::vector<std::string> names;
    std::string current;
    for (char c : transmit) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == ',' || c == ';' || c == ':') {
            if (!current.empty()) names.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

MessageTextWriter::MessageTextWriter(TextSink sink, std::vector<std::string> transmitNames)
    : sink_(std::move(sink)), transmitNames_(std::move(transmitNames)), subject_(text::kNoSubject) {}

bool MessageTextWriter::Emit(std::string_view bytes) {
    if (failed_) return false;
    buffer_.append(bytes);
    if (buffer_.size() >= kSendBlock) {
        if (!sink_(buffer_)) failed_ = true;
        buffer_.clear();
    }
    return !failed_;
}

bool MessageTextWriter::EmitLine(std::string_view line) {
    for (const std::string& piece : FoldHeaderLine(line)) {
        if (!Emit(piece) || !Emit("\r\n")) return false;
    }
    return true;
}

bool MessageTextWriter::FlushField() {
    if (!fieldPending_) return true;
    fieldPending_ = false;
    if (IsAddressField(fieldName_)) {
        // Rewritten only when a local address really becomes a reply
        // address; any other field goes out as the sender wrote it.
        bool replaced = false;
        std::string value;
        RewriteAddressList(fieldValue_, value, true, [&replaced](std::string& address) {
            const bool mapped = MapReplyAddress(address);
            replaced = replaced || mapped;
            return mapped;
        });
        if (replaced)
            return SendHeaderField([this](std::string_view b) { return Emit(b); }, fieldName_, value);
    }
    for (const std::string& raw : fieldLines_)
        if (!EmitLine(raw)) return false;
    return true;
}

bool MessageTextWriter::HeaderLine(std::string_view line) {
    if (line.empty()) {
        inHeader_ = false;
        return FlushField() && Emit("\r\n");
    }
    headerLines_.emplace_back(line);
    if (StartsWithNoCase(line, "Subject:"))
        subject_.assign(Trim(line.substr(8)).substr(0, kSubjectMax));
    if (receipt_.empty()) {
        for (const std::string& name : transmitNames_) {
            if (line.size() > name.size() && StartsWithNoCase(line, name) && line[name.size()] == ':') {
                const std::string address = GetFirstAddrSpec(line.substr(name.size() + 1), true);
                const size_t at = address.find('@');
                if (at != std::string::npos && at > 0) receipt_ = address;
                break;
            }
        }
    }
    if (IsBlank(line.front())) {
        // A folded line: its words stay apart from the ones before it.
        if (!fieldPending_) return true;
        fieldLines_.emplace_back(line);
        const std::string_view piece = Trim(line);
        if (!piece.empty()) {
            if (!fieldValue_.empty()) fieldValue_ += ' ';
            fieldValue_.append(piece);
        }
        return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;   // neither field nor fold: not sent
    if (!FlushField()) return false;
    fieldPending_ = true;
    fieldName_.assign(Trim(line.substr(0, colon)));
    fieldValue_.assign(Trim(line.substr(colon + 1)));
    fieldLines_.assign(1, std::string(line));
    return true;
}

bool MessageTextWriter::Line(std::string_view line) {
    if (failed_) return false;
    if (inHeader_) return HeaderLine(line);
    if (!line.empty() && line.front() == '.' && !Emit(".")) return false;
    return Emit(line) && Emit("\r\n");
}

bool MessageTextWriter::Finish(std::string_view tail) {
    if (inHeader_ && !FlushField()) return false;
    inHeader_ = false;
    if (failed_) return false;
    buffer_.append(tail);
    if (!buffer_.empty()) {
        if (!sink_(buffer_)) failed_ = true;
        buffer_.clear();
    }
    return !failed_;
}

}  // namespace qelta
