// EhloKeywords - reading the extensions of an EHLO reply.
#include "clients/EhloKeywords.h"

namespace qelta {

namespace {

constexpr size_t kCodeLength = 4;  // "250-" or "250 "

bool IsSeparator(char c) { return c == ' ' || c == '='; }

}  // namespace

// The loop starts at 1 because the first line is the greeting, not an extension. "250-size 1000"
// becomes "SIZE 1000". A line with nothing after its code gives an empty string, which matches no
// keyword.
std::vector<std::string> EhloKeywords(const SmtpReply& reply) {
    std::vector<std::string> out;
    for (size_t i = 1; i < reply.lines.size(); ++i) {
        std::string k = reply.lines[i].size() > kCodeLength ? reply.lines[i].substr(kCodeLength) : "";
        for (char& c : k) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        out.push_back(std::move(k));
    }
    return out;
}

bool EhloOffers(const std::vector<std::string>& keywords, std::string_view keyword) {
    for (const std::string& k : keywords) {
        if (k.size() < keyword.size() || std::string_view(k).substr(0, keyword.size()) != keyword) continue;
        // The keyword must end here: "SIZE" is found in "SIZE" and "SIZE 1000" but not in "SIZEX".
        if (k.size() == keyword.size() || k[keyword.size()] == ' ') return true;
    }
    return false;
}

// A bare "AUTH" without mechanisms is not enough. Each AUTH line is searched, so a reply with both
// "AUTH PLAIN" and "AUTH=LOGIN" offers both.
bool EhloOffersAuth(const std::vector<std::string>& keywords, std::string_view mechanism) {
    constexpr std::string_view kAuth = "AUTH";
    for (const std::string& k : keywords) {
        if (k.size() <= kAuth.size() || std::string_view(k).substr(0, kAuth.size()) != kAuth ||
            !IsSeparator(k[kAuth.size()]))
            continue;
        // The mechanisms, separated by blanks (or "=" in the older form).
        size_t at = kAuth.size();
        while (at < k.size()) {
            while (at < k.size() && IsSeparator(k[at])) ++at;
            size_t end = at;
            while (end < k.size() && !IsSeparator(k[end])) ++end;
            // Whole words are compared, so "PLAIN" is not found inside a longer mechanism name.
            if (std::string_view(k).substr(at, end - at) == mechanism) return true;
            at = end;
        }
    }
    return false;
}

}  // namespace qelta
