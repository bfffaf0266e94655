// DomainFilters - the connection's recipient domain filters and the check of
// a queue file against them.
#include "clients/DomainFilters.h"

#include <strings.h>

#include "clients/SmtpClientTexts.h"
#include "core/CFile.h"
#include "core/Log.h"
#include "router/QueueFile.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool SameDomain(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The leading "*" is part of the prefix because CheckDomainFilters puts one before each command it
// passes here.
bool IsRecipientLine(std::string_view line) {
    constexpr std::string_view kPrefix = "*RCPT TO:";
    return line.size() >= kPrefix.size() &&
           ::strncasecmp(line.data(), kPrefix.data(), kPrefix.size()) == 0;
}

}  // namespace

bool RecipientDomain(std::string_view line, std::string& domain) {
    const size_t at = line.find('@');
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + 1);
    const size_t close = rest.find('>');
    if (close != std::string_view::npos) rest = rest.substr(0, close);
    domain.assign(Trim(rest));
    return true;
}

bool IsAllowedRecipient(std::string_view line, const std::vector<std::string>& filters) {
    if (filters.empty()) return true;
    std::string domain;
    // This test comes before the walk, so a recipient without "@" is refused even when the list
    // holds "*".
    if (!RecipientDomain(line, domain)) {
        const std::string shown(Trim(line));
        LogPrintf(-1, text::kNoDomain, shown.c_str());
        return false;
    }
    LogPrintf(3, text::kSearchingDomain, domain.c_str());
    // Order matters: "!b.org" then "*" refuses b.org and allows the rest, while "*" first would
    // allow b.org too.
    for (const std::string& raw : filters) {
        std::string_view entry = Trim(raw);
        if (entry.empty()) continue;
        const bool refuse = entry.front() == '!';
        // The second trim lets "! b.org" work like "!b.org".
        if (refuse) entry = Trim(entry.substr(1));
        if (entry == "*" || SameDomain(entry, domain)) {
            LogPrintf(3, text::kDomainMatches, domain.c_str());
            return !refuse;
        }
    }
    // A list of nothing but "!" entries ends here for every other domain, so it allows nobody
    // unless "*" follows them.
    return false;
}

bool CheckDomainFilters(const std::string& path, const std::vector<std::string>& filters,
                        bool& hasRefused) {
    // Cleared first, so the paths that return false early report no refused recipient either.
    hasRefused = false;
    if (filters.empty()) {
        LogPrintf(3, text::kFiltersAllowAll);
        return true;
    }
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) {
        LogPrintf(-1, text::kFilterOpenFailed, path.c_str());
        return false;
    }
    LogPrintf(3, text::kFilterChecking, path.c_str());
    QueueEnvelope envelope;
    if (!ReadQueueEnvelope(file, envelope)) {
        LogPrintf(-1, text::kFilterNoSender, path.c_str());
        return false;
    }
    bool allowed = false;
    bool refused = false;
    for (const std::string& command : envelope.commands) {
        const std::string line = "*" + command;
        if (!IsRecipientLine(line)) continue;
        // The loop does not stop at the first allowed recipient, because hasRefused needs the
        // whole envelope looked at.
        if (IsAllowedRecipient(line, filters)) allowed = true;
        else refused = true;
    }
    // Without a data line the result is false whatever the recipients were, and hasRefused stays
    // false.
    if (!envelope.dataLine) return false;
    hasRefused = refused;
    LogPrintf(3, allowed ? text::kFilterValid : text::kFilterNoValid);
    return allowed;
}

}  // namespace qelta
