// Pop3Replies - parsing of POP3 replies and listing lines.
#include "clients/Pop3Replies.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "clients/Pop3ClientTexts.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Consumes the word from s, so repeated calls walk along a line. The result points into the
// caller's text and is empty once only blanks are left.
std::string_view NextWord(std::string_view& s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    size_t n = 0;
    while (n < s.size() && !IsSpace(s[n])) ++n;
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

// Takes plain decimal digits only: no sign, no blanks. Twenty digits are enough for the largest
// 64-bit value, and out is left alone on failure.
bool ParseUnsigned(std::string_view w, uint64_t max, uint64_t& out) {
    if (w.empty() || w.size() > 20) return false;
    uint64_t n = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so n cannot wrap. With max 2147483647 and n at 214748364, a
        // next digit 7 passes, while 8 gives (max - 8) / 10 = 214748363 and is refused.
        if (n > (max - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

}  // namespace

StatusKind ClassifyStatus(std::string_view reply) {
    if (IsErrorReply(reply)) return StatusKind::Refused;
    if (reply.size() < 3 || reply[0] != '+' ||
        std::toupper(static_cast<unsigned char>(reply[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(reply[2])) != 'K')
        return StatusKind::OutOfStep;
    // "+OK" must be a whole word: "+OK 3 messages" is accepted, "+OKAY" is out of step.
    return reply.size() == 3 || IsSpace(reply[3]) ? StatusKind::Ok : StatusKind::OutOfStep;
}

uint64_t RetrCap(bool listed, uint64_t size, uint64_t limit) {
    // Compares before doubling, so a huge n gives the hard limit instead of wrapping. A listed
    // size of 1048576 allows 2 * 1048576 + 65536 = 2162688 bytes.
    auto slack = [](uint64_t n) { return n > (kMaxUnlistedMessage - kRetrSlack) / 2 ? kMaxUnlistedMessage : 2 * n + kRetrSlack; };
    uint64_t cap = listed ? slack(size) : kMaxUnlistedMessage;
    // The limit gets the same slack and can only lower the cap, never raise it.
    if (limit != 0 && slack(limit) < cap) cap = slack(limit);
    return cap;
}

ReplyCap TopCap(bool listed, uint64_t size) {
    ReplyCap cap = kHeaderCap;
    // Only the byte cap grows; the line cap stays that of kHeaderCap.
    if (listed) cap.bytes = std::max(cap.bytes, RetrCap(true, size, 0));
    return cap;
}

// An unfinished piece stays in piece_ for the following call. While a piece is ready nothing is
// taken and 0 is returned, so Next() must come before more bytes are fed.
size_t Pop3LineSplitter::Feed(std::string_view bytes) {
    size_t used = 0;
    while (used < bytes.size() && !ready_) {
        const char c = bytes[used];
        // The flag outlives the call, so a CR ending one read and a LF starting the next still
        // count as one line end.
        if (skipLf_) {
            // The LF of a CR LF that ended the line before.
            skipLf_ = false;
            if (c == '\n') {
                ++used;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            ++used;
            skipLf_ = c == '\r';
            ready_ = true;
            ends_ = true;
            break;
        }
        size_t stop = bytes.find_first_of("\r\n", used);
        if (stop == std::string_view::npos) stop = bytes.size();
        const size_t take = std::min(stop - used, max_ - piece_.size());
        piece_.append(bytes.substr(used, take));
        used += take;
        // A line of exactly max_ bytes is handed out here as not ended; its line end then follows
        // as an empty piece with Ends() true.
        if (piece_.size() >= max_) {
            ready_ = true;
            ends_ = false;
        }
    }
    return used;
}

void Pop3LineSplitter::Next() {
    // Must run before ends_ is cleared: the next piece begins a line only if this one ended its
    // own. skipLf_ is kept, as the LF may still be to come.
    first_ = ends_;
    ends_ = false;
    ready_ = false;
    piece_.clear();
}

bool IsUnsupportedReply(std::string_view reply) {
    if (reply.size() < 5) return false;
    const char want[] = "-ERR ";
    for (size_t i = 0; i < 5; ++i)
        if (std::toupper(static_cast<unsigned char>(reply[i])) != want[i]) return false;
    return true;
}

bool ParseStatCount(std::string_view reply, uint64_t& count) {
    // Skips the status word unchecked; for "+OK 3 1200" the count is 3.
    NextWord(reply);
    return ParseUnsigned(NextWord(reply), UINT64_MAX, count);
}

bool ParseNumberedLine(std::string_view line, int32_t& number, std::string& word) {
    uint64_t n = 0;
    // The 31-bit maximum makes the cast to int32_t below lossless.
    if (!ParseUnsigned(NextWord(line), 0x7FFFFFFF, n) || n == 0) return false;
    std::string_view w = NextWord(line);
    if (w.empty()) return false;
    number = static_cast<int32_t>(n);
    word.assign(w);
    return true;
}

// On false, number may already have been set, since the size is parsed after it; size is written
// only on success.
bool ParseListLine(std::string_view line, int32_t& number, uint32_t& size) {
    std::string word;
    uint64_t s = 0;
    if (!ParseNumberedLine(line, number, word) || !ParseUnsigned(word, 0xFFFFFFFFu, s))
        return false;
    size = static_cast<uint32_t>(s);
    return true;
}

bool IsStatusLine(std::string_view line) {
    const char want[] = "status:";
    if (line.size() < 7) return false;
    for (size_t i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != want[i]) return false;
    return true;
}

// A line ".." comes out as ".", so it is not taken for the end line. out is a view into line and
// stays unset at the end.
bool Unstuff(std::string_view line, std::string_view& out) {
    if (line == ".") return false;
    out = !line.empty() && line[0] == '.' ? line.substr(1) : line;
    return true;
}

std::string SizeText(uint32_t size) {
    char buf[32];
    // 9999 is still shown in bytes; 10000 becomes (10000 + 512) / 1024 = 10, rounded to the
    // nearest kB.
    if (size <= 9999)
        std::snprintf(buf, sizeof buf, t::kSizeBytes, static_cast<long>(size));
    else if (size <= 9999999)
        std::snprintf(buf, sizeof buf, t::kSizeKb, static_cast<long>((size + 512) / 1024));
    else
        std::snprintf(buf, sizeof buf, t::kSizeMb, static_cast<long>(size / 1048576),
                      static_cast<int>((size % 1048576) / 10485));
    return buf;
}

// "%1!.20s!" becomes "%.20s" and "%2" becomes "%s". The insert numbers are dropped, so the
// arguments must be passed in the order the text uses them.
std::string InsertsToPrintf(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            size_t j = i + 1;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            if (j < text.size() && text[j] == '!') {
                const size_t close = text.find('!', j + 1);
                if (close != std::string_view::npos) {
                    out += '%';
                    out.append(text.substr(j + 1, close - j - 1));
                    i = close;
                    continue;
                }
            }
            out += "%s";   // a bare insert is a string
            i = j - 1;
            continue;
        }
        // Any other percent sign is doubled, so that printf prints it and does not look for an
        // argument.
        if (text[i] == '%') out += '%';
        out += text[i];
    }
    return out;
}

bool IsCapability(std::string_view line, std::string_view capability) {
    // Without a space find gives npos and substr takes the whole line, so a capability without
    // parameters matches too.
    const std::string_view word = line.substr(0, line.find(' '));
    if (word.size() != capability.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) !=
            std::toupper(static_cast<unsigned char>(capability[i])))
            return false;
    return true;
}

}  // namespace qelta
