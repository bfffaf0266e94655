// ConsolePaths - request target and Cookie header parsing for the console.
#include "ui/ConsolePaths.h"

#include <cstdint>

namespace qelta {

namespace {

// Takes a raw request target and a Cookie header apart into plain strings. ParseConsoleTarget cuts
// off the query, splits the path at "/", and only then decodes and checks each segment; the query
// is split at "&" and "=" before its parts are decoded. PercentDecode serves both halves and
// differs only in what "+" means. The functions share no state, and bad input is reported by a
// false, empty or default result.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Judges the decoded text, so "%2e%2e" is refused as ".." and "a%2Fb" for the "/" it turns into.
bool SegmentAllowed(const std::string& s) {
    if (s == "." || s == "..") return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" has size
            // 2 and is refused.
            if (i + 2 >= in.size()) return false;
            int hi = HexValue(in[i + 1]);
            int lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%41" gives 4 * 16 + 1 = 65, the letter "A".
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

bool ParseConsoleTarget(std::string_view target, ConsoleTarget& out) {
    // Starts from an empty target, so nothing of an earlier parse stays in out; after a false
    // return it may be partly filled.
    out = ConsoleTarget{};
    if (target.empty() || target.size() > kMaxTargetLength || target.front() != '/') return false;
    std::string_view path = target;
    std::string_view query;
    if (size_t q = target.find('?'); q != std::string_view::npos) {
        path = target.substr(0, q);
        query = target.substr(q + 1);
    }
    if (size_t h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
    // With the leading "/" gone, "/" alone leaves an empty path and gives no segments, which is
    // accepted.
    path.remove_prefix(1);
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view raw = path.substr(0, slash);
        if (raw.empty()) return false;
        std::string seg;
        if (!PercentDecode(raw, seg, false) || !SegmentAllowed(seg)) return false;
        out.segments.push_back(std::move(seg));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
        if (path.empty()) break;  // one trailing "/" is taken
    }
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Moves on before the pair is looked at, so the continue for an empty pair ("a=1&&b=2")
        // cannot loop forever.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string name, value;
        if (!PercentDecode(pair.substr(0, eq), name, true)) return false;
        if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), value, true)) return false;
        out.query[name] = value;
    }
    return true;
}

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '~';
        if (!ok) return false;
    }
    return true;
}

std::string FindCookie(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t semi = header.find(';');
        std::string_view item = TrimSpaces(header.substr(0, semi));
        // Advances first, because items without "=" or with another name skip the rest of the loop
        // body.
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        if (TrimSpaces(item.substr(0, eq)) != name) continue;
        std::string_view value = TrimSpaces(item.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The first cookie of that name wins, unlike a repeated query name.
        return std::string(value);
    }
    return {};
}

uint64_t QueryNumber(const ConsoleTarget& t, const std::string& name, uint64_t def, uint64_t max) {
    auto it = t.query.find(name);
    // 19 digits reach at most 9999999999999999999, which fits in 64 bits, so the sum below cannot
    // overflow.
    if (it == t.query.end() || it->second.empty() || it->second.size() > 19) return def;
    uint64_t v = 0;
    for (char c : it->second) {
        if (c < '0' || c > '9') return def;
        v = v * 10 + uint64_t(c - '0');
    }
    // A number above max gives def and is not cut down to max: with def 50 and max 200, "500"
    // yields 50.
    return v > max ? def : v;
}

}  // namespace qelta
