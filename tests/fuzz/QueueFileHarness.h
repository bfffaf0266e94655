// QueueFileHarness - properties of the queue-file reader for any file
// bytes, and for files made by the writers from arbitrary parts.
//
// Shared by fuzz_queuefile and the router unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CFile.h"
#include "router/QueueFile.h"

namespace qelta::harness {

// Writes bytes to path as they are.
inline bool WriteRawFile(const std::string& path, std::string_view bytes) {
    CFile f;
    if (!f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)) return false;
    size_t count = 0;
    // Empty input skips Write and still counts as success; a short write counts as failure.
    bool ok = bytes.empty() || (f.Write(bytes.data(), bytes.size(), count) && count == bytes.size());
    // Close comes first in the expression so that it also runs after a failed write.
    return f.Close() && ok;
}

// An empty result can mean a file that did not open, a failed or short read, or a file that really
// is empty.
inline std::string ReadRawFile(const std::string& path) {
    CFile f;
    std::string out;
    if (!f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return out;
    out.resize(f.Size());
    size_t count = 0;
    if (!out.empty() && (!f.Read(out.data(), out.size(), count) || count != out.size())) out.clear();
    return out;
}

namespace detail {

// Returns an empty string when the layout holds, else the fault as text; the checks below use the
// same convention.
inline std::string CheckLayout(std::string_view data, QueueFileType stated, const QueueFileLayout& l) {
    if (l.textOffset > data.size()) return "text offset beyond the end";
    if (l.mismatch != (l.type != stated)) return "mismatch flag wrong";
    // With too few bytes for a sender field the stated type has to stand, and the offset rules
    // below do not apply: an empty file cannot have its text at 4.
    if (data.size() < kSenderFieldSize) {
        if (l.type != stated) return "short file did not keep the stated type";
        return std::string();
    }
    if (l.type == QueueFileType::Local && l.textOffset != kLocalTextOffset) return "Local text not at 4";
    if (l.type == QueueFileType::Remote) {
        if (l.textOffset < l.senderOffset + kSenderFieldSize) return "Remote text inside the envelope";
        // The checks above keep this index inside data: the sender field ends at or before
        // textOffset, which is at most data.size(). This relies on kSenderMax being below
        // kSenderFieldSize.
        if (data[l.senderOffset + kSenderMax] != '\0') return "Remote sender field not NUL-terminated";
    }
    return std::string();
}

inline std::string NoCr(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

inline std::string UpTo(std::string_view s, std::string_view stops) {
    // Without a stop character find_first_of gives npos, and substr then keeps the whole string.
    return std::string(s.substr(0, s.find_first_of(stops)));
}

}  // namespace detail

// The reader on the raw bytes, in memory and through a file at scratch.
inline std::string CheckRawQueueFile(std::string_view data, const std::string& scratch) {
    const QueueFileLayout asLocal = LocateMessageText(data, QueueFileType::Local);
    const QueueFileLayout asRemote = LocateMessageText(data, QueueFileType::Remote);
    for (auto [stated, l] : {std::pair{QueueFileType::Local, asLocal}, std::pair{QueueFileType::Remote, asRemote}}) {
        std::string err = detail::CheckLayout(data, stated, l);
        if (!err.empty()) return err;
    }
    if (data.size() >= kSenderFieldSize) {
        // The mismatch flags are not compared, since one of the two opposite stated types has to
        // differ from the type found.
        if (asLocal.type != asRemote.type || asLocal.textOffset != asRemote.textOffset)
            return "the found layout depends on the stated type";
        // Message bytes without NULs can never pass for an envelope.
        if (data.substr(kLocalTextOffset).find('\0') == std::string_view::npos &&
            asLocal.type != QueueFileType::Local)
            return "NUL-free Local text taken for an envelope";
    }
    QueueEnvelope env;
    const bool isEnvelope = ParseQueueEnvelope(data, env);
    // Shorter data is left out because its type only repeats what the caller stated.
    if (data.size() >= kSenderFieldSize && isEnvelope != (asLocal.type == QueueFileType::Remote))
        return "envelope parse disagrees with the type check";
    if (isEnvelope && env.textOffset != asRemote.textOffset) return "envelope text offset differs";

    // An empty scratch path asks for the in-memory checks alone. A failed write also ends the run
    // without a fault, as it says nothing about the reader.
    if (scratch.empty() || !WriteRawFile(scratch, data)) return std::string();
    CFile f;
    if (!f.Open(scratch.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return "scratch file not readable";
    // Both passes and the envelope read below share one open file with no seek between them, so
    // each reader has to find its own starting position.
    for (auto [stated, l] : {std::pair{QueueFileType::Local, asLocal}, std::pair{QueueFileType::Remote, asRemote}}) {
        if (SkipToMessageText(f, stated, "Harness") != l.type) return "file reader found another type";
        if (f.GetPosition() != l.textOffset) return "file reader stopped elsewhere";
    }
    QueueEnvelope fileEnv;
    // The fields must agree even when neither reader finds an envelope.
    if (ReadQueueEnvelope(f, fileEnv) != isEnvelope || fileEnv.sender != env.sender ||
        fileEnv.commands != env.commands || fileEnv.forwardTarget != env.forwardTarget ||
        fileEnv.dataCommand != env.dataCommand || fileEnv.textOffset != env.textOffset)
        return "file envelope differs from the in-memory one";
    return std::string();
}

// The parts of a Remote file, in the order they are written; target counts only when forward is
// set.
struct RemoteParts {
    bool forward = false;
    std::string target, sender;
    std::vector<std::string> recipients;
    bool smtpDataLine = false;
    std::string text;   // written as it is, NULs included
};

// A Remote file made by the writers must read back as exactly that.
inline std::string CheckWrittenRemote(const RemoteParts& p, const std::string& scratch) {
    {
        CFile f;
        if (!f.Create(scratch.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)) return std::string();
        bool ok = true;
        // Each step runs only if the earlier ones succeeded, so nothing is written after a
        // failure.
        if (p.forward) ok = ok && WriteForwardLine(f, p.target);
        ok = ok && WriteSenderField(f, p.sender);
        for (const std::string& r : p.recipients) ok = ok && WriteRouterRecipientLine(f, r);
        ok = ok && (p.smtpDataLine ? WriteSmtpDataLine(f, "DATA") : WriteRouterDataLine(f));
        // Taken between the data line and the text, this is the offset the parser must report.
        const uint64_t textAt = f.GetPosition();
        size_t count = 0;
        ok = ok && (p.text.empty() || f.Write(p.text.data(), p.text.size(), count));
        if (!f.Close() || !ok) return "writing the Remote file failed";
        const std::string bytes = ReadRawFile(scratch);
        QueueEnvelope env;
        if (!ParseQueueEnvelope(bytes, env)) return "written Remote file not recognised";
        if (env.textOffset != textAt) return "written Remote file: text found elsewhere";
        // The sender is expected back cut at its first NUL, then at kSenderMax. The explicit
        // length 1 matters: a plain "\0" literal would make an empty stop set and cut nothing.
        std::string sender = detail::UpTo(p.sender, std::string_view("\0", 1)).substr(0, kSenderMax);
        if (env.sender != sender) return "written Remote file: sender differs";
        if (env.forwardLine != p.forward) return "written Remote file: forward line not seen";
        // CRs are dropped after the length cut, so they still use up room within
        // kForwardTargetMax.
        if (p.forward && env.forwardTarget !=
                             detail::NoCr(detail::UpTo(p.target, std::string_view("\0", 1)).substr(0, kForwardTargetMax)))
            return "written Remote file: forward target differs";
        if (env.commands.size() != p.recipients.size()) return "written Remote file: recipient count differs";
        if (env.dataCommand != "DATA") return "written Remote file: data line differs";
        // The opposite type is stated on purpose, so that Remote can only come from the bytes.
        if (LocateMessageText(bytes, QueueFileType::Local).type != QueueFileType::Remote)
            return "written Remote file read as Local";
    }
    return std::string();
}

// A Local file whose text has no NUL must read as Local from offset 4.
inline std::string CheckWrittenLocal(uint32_t number, std::string_view text, const std::string& scratch) {
    CFile f;
    if (!f.Create(scratch.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)) return std::string();
    size_t count = 0;
    bool ok = WriteMessageNumber(f, number) && (text.empty() || f.Write(text.data(), text.size(), count));
    if (!f.Close() || !ok) return "writing the Local file failed";
    const std::string bytes = ReadRawFile(scratch);
    QueueFileLayout l = LocateMessageText(bytes, QueueFileType::Remote);
    if (bytes.size() >= kSenderFieldSize && text.find('\0') == std::string_view::npos &&
        (l.type != QueueFileType::Local || l.textOffset != kLocalTextOffset))
        return "written Local file not read as Local";
    return std::string();
}

// Everything above for one fuzz input: the raw bytes, then a Remote and a
// Local file built from parts of them.
inline std::string RunQueueFileHarness(std::string_view data, const std::string& scratch) {
    std::string err = CheckRawQueueFile(data, scratch);
    if (!err.empty() || data.empty()) return err;
    // Bit 0 asks for a forward line, bit 1 for the SMTP data line, bits 2 and 3 give 0 to 3
    // recipients. 0x0D means forward, router data line, 3 recipients.
    const uint8_t control = static_cast<uint8_t>(data[0]);
    std::string_view rest = data.substr(1);
    // Cuts the next part at a line feed or after max bytes, so no part holds a line feed. The byte
    // at the cut is dropped: with max 3, "abcdef" gives "abc" and leaves "ef". Once rest is used
    // up, parts are empty.
    auto take = [&rest](size_t max) {
        size_t n = rest.find('\n');
        if (n == std::string_view::npos || n > max) n = rest.size() < max ? rest.size() : max;
        std::string part(rest.substr(0, n));
        rest.remove_prefix(n < rest.size() ? n + 1 : rest.size());
        return part;
    };
    RemoteParts p;
    p.forward = control & 1;
    p.smtpDataLine = control & 2;
    if (p.forward) p.target = take(300);
    p.sender = take(150);
    for (int i = 0; i < ((control >> 2) & 3); ++i) p.recipients.push_back(take(120));
    p.text = std::string(rest);
    err = CheckWrittenRemote(p, scratch);
    if (!err.empty()) return err;
    // NULs are removed because CheckWrittenLocal judges the type only for NUL-free text.
    std::string clean;
    for (char c : data.substr(1))
        if (c != '\0') clean += c;
    // The multiplication repeats the control byte in all four bytes of the number: 0x0D becomes
    // 0x0D0D0D0D.
    return CheckWrittenLocal(control * 0x01010101u, clean, scratch);
}

}  // namespace qelta::harness
