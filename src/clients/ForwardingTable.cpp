// ForwardingTable - reading SMTPFWD.DAT and matching addresses against it.
#include "clients/ForwardingTable.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "clients/ForwardTarget.h"
#include "clients/ForwardingTexts.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/QueueFile.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "store/StoreNames.h"

namespace qelta {

namespace text = forwarding_text;

namespace {

std::vector<ForwardRule>& Table() {
    static std::vector<ForwardRule> table;
    return table;
}

// Whether the table has rules: most servers have none, and every address
// test asks, so that answer costs no lock and no address lookup.
std::atomic<bool> g_haveRules{false};

bool StartsWithDomainWildcard(std::string_view s) { return s.size() >= 2 && s[0] == '*' && s[1] == '@'; }

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    return words;
}

// The address a rule would hand to its host, for the loop test: the
// send-as address, or an address of its "*@" domain.
std::string LoopProbe(const ForwardRule& rule) {
    if (rule.sendAs.empty()) return std::string();
    if (StartsWithDomainWildcard(rule.sendAs)) return "postmaster" + rule.sendAs.substr(1);
    return rule.sendAs;
}

// The local part of an address this server delivers, else "".
std::string LocalPartIfLocal(std::string_view address) {
    if (!IsLocalAddress(address, true, -1, 0, kForwardingIgnored, false)) return std::string();
    return std::string(address.substr(0, address.find('@')));
}

}  // namespace

std::vector<ForwardRule> ParseForwardingTable(std::string_view data, const LocalAddressTest& local) {
    std::vector<ForwardRule> rules;
    int number = 0;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string_view::npos) end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        ForwardRule rule;
        rule.pattern.assign(words[0]);
        rule.line = number;
        bool good = words.size() >= 2 && !IsForwardOption(words[1]);
        std::string options;
        for (size_t i = 2; good && i < words.size(); ++i) {
            ForwardOptions parsed;
            if (IsForwardOption(words[i])) {
                good = ParseForwardOption(words[i], parsed);
                options += ' ';
                options += words[i];
            } else if (rule.sendAs.empty()) {
                rule.sendAs.assign(words[i]);
            }
        }
        if (!good) {
            LogPrintf(0, text::kFormatError, number);
            continue;
        }
        rule.target.assign(words[1]);
        rule.target += options;
        ForwardTarget target;
        if (!ParseForwardTarget(rule.target, "recipient.domain", target)) {
            // "mx:" without its domain names no host at all.
            LogPrintf(0, text::kFormatError, number);
            continue;
        }
        const std::string probe = LoopProbe(rule);
        if (!probe.empty() && local && local(probe)) {
            LogPrintf(-1, text::kLoopRefused, number, rule.pattern.c_str(), rule.sendAs.c_str());
            continue;
        }
        LogPrintf(3, text::kRule, rule.pattern.c_str(), rule.target.c_str(), rule.sendAs.c_str());
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool RuleMatches(const ForwardRule& rule, std::string_view address, std::string_view localPart,
                 uint32_t ruleSet) {
    const std::string& p = rule.pattern;
    if (p == "~") return (ruleSet & kForwardUnknownRule) != 0 && !localPart.empty();
    const bool hasAt = p.find('@') != std::string::npos;
    if ((ruleSet & kForwardLocalNameRules) != 0 && !hasAt && !localPart.empty())
        if (p == "*" || EqualsNoCase(p, localPart)) return true;
    if ((ruleSet & kForwardAddressRules) == 0 || !hasAt) return false;
    if (StartsWithDomainWildcard(p)) {
        const size_t at = address.find('@');
        return at != std::string_view::npos && EqualsNoCase(address.substr(at + 1), std::string_view(p).substr(2));
    }
    return EqualsNoCase(address, p);
}

std::string SendAsAddress(const ForwardRule& rule, std::string_view address) {
    if (rule.sendAs.empty()) return std::string(address);
    if (StartsWithDomainWildcard(rule.pattern) && StartsWithDomainWildcard(rule.sendAs))
        return std::string(address.substr(0, address.find('@'))) + "@" + rule.sendAs.substr(2);
    return rule.sendAs;
}

void LoadForwardingTable() {
    std::lock_guard<std::recursive_mutex> lock(ForwardLock());
    Table().clear();
    g_haveRules.store(false);
    const std::string base = QueueBaseDir();
    const std::string name = FindFileNoCase(base, text::kTableFile);
    std::string data;
    if (name.empty() || !ReadWholeFile(JoinPath(base, name), data)) return;
    Table() = ParseForwardingTable(data, [](std::string_view address) {
        return IsLocalAddress(address, false, -1, 0, kForwardingIgnored, false);
    });
    g_haveRules.store(!Table().empty());
}

void SetForwardingTable(std::vector<ForwardRule> rules) {
    std::lock_guard<std::recursive_mutex> lock(ForwardLock());
    Table() = std::move(rules);
    g_haveRules.store(!Table().empty());
}

namespace {

// Under ForwardLock; local is LocalPartIfLocal(address), found before it.
const ForwardRule* FirstMatch(std::string_view address, const std::string& local, uint32_t ruleSet) {
    for (const ForwardRule& rule : Table())
        if (RuleMatches(rule, address, local, ruleSet)) return &rule;
    return nullptr;
}

}  // namespace

bool IsForwardedAddress(std::string_view address, uint32_t ruleSet) {
    if (!g_haveRules.load()) return false;
    const std::string local = LocalPartIfLocal(address);
    std::lock_guard<std::recursive_mutex> lock(ForwardLock());
    const ForwardRule* rule = FirstMatch(address, local, ruleSet);
    if (!rule) return false;
    LogPrintf(2, text::kMatched, std::string(address).c_str());
    return true;
}

bool ForwardingRoute(std::string_view address, std::string& target, std::string& sendAs) {
    const std::string a(address);
    LogPrintf(3, text::kCreateFile, a.c_str());
    const std::string local = LocalPartIfLocal(address);
    std::lock_guard<std::recursive_mutex> lock(ForwardLock());
    const ForwardRule* rule = FirstMatch(address, local, kForwardAllRules);
    if (!rule) return false;
    target = rule->target.substr(0, kForwardTargetMax);
    sendAs = SendAsAddress(*rule, address);
    LogPrintf(2, text::kSendTo, a.c_str(), target.c_str(), sendAs.c_str());
    return true;
}

}  // namespace qelta
