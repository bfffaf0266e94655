// DownloadRules - parsing DLRULES.DAT and evaluating its rules.
#include "clients/DownloadRules.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "clients/Pop3ClientTexts.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "router/Router.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr size_t kRuleLineMax = 1000;
// Any line that begins with one of these opens a rule, so a condition's field name cannot start
// with them. Apart from "+", each character here needs its case in ActionOf, or its rule lines are
// logged as errors.
constexpr std::string_view kRuleStarts = "*<?~+>%@";

bool ActionOf(char c, RuleAction& action) {
    switch (c) {
        case '?': action = RuleAction::Ask; return true;
        case '<': action = RuleAction::Download; return true;
        case '*': action = RuleAction::DeleteNotice; return true;
        case '~': action = RuleAction::Ignore; return true;
        case '>': action = RuleAction::Redirect; return true;
        case '@': action = RuleAction::Delete; return true;
        case '%': action = RuleAction::DownloadDelete; return true;
        default: return false;
    }
}

const char* ActionName(RuleAction a) {
    switch (a) {
        case RuleAction::Download: return "Download";
        case RuleAction::DeleteNotice: return "Delete";
        case RuleAction::Ignore: return "Ignore";
        case RuleAction::Redirect: return "Redirect";
        default: return "Ask";
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A byte count: digits only, and small enough for 32 bits.
bool ParseSize(std::string_view v, uint32_t& out) {
    // Ten digits are enough for 4294967295, and the limit keeps n far from overflowing 64 bits
    // before the range test below.
    if (v.empty() || v.size() > 10) return false;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

// Splits at the first colon, which stays with the field: "!Subject: sale" becomes negated, field
// "Subject:", value "sale". Later colons belong to the value. Blanks before the colon are kept in
// the field name.
bool ParseCondition(std::string_view line, RuleCondition& c) {
    c.negated = !line.empty() && line.front() == '!';
    if (c.negated) line.remove_prefix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    c.field.assign(line.substr(0, colon + 1));
    c.value.assign(Trim(line.substr(colon + 1)));
    uint32_t size = 0;
    // A bad number is caught while parsing, so that the caller voids the whole rule instead of
    // keeping a condition that could not hold.
    if (EqualsNoCase(c.field, "Size:") && !ParseSize(c.value, size)) return false;
    return true;
}

void LogRules(const DownloadRuleList& rules) {
    for (const DownloadRule& r : rules) {
        LogPrintf(3, t::kRuleLog, r.name.c_str(), r.isOr ? "Or" : "And", ActionName(r.action));
        if (r.action == RuleAction::Redirect) LogPrintf(3, t::kRuleRedirectLog, r.redirect.c_str());
        for (const RuleCondition& c : r.conditions)
            LogPrintf(3, t::kConditionLog, c.negated ? "Not " : "", c.field.c_str(),
                      c.value.c_str());
    }
}

// Looks for the value as a substring, without case, in the lines of the named field, or in every
// header line for "Any:".
bool HeaderConditionHolds(const RuleCondition& c, const std::vector<std::string>& header) {
    const bool any = c.field == "Any:";
    bool applies = false;
    for (const std::string& line : header) {
        if (line.empty()) break;
        // A line that starts with a blank continues the field above it, so applies keeps its
        // value. With "Subject: big" followed by " sale", the condition "Subject: sale" holds on
        // the second line. A value broken across the two lines is not found, since each line is
        // searched alone.
        if (line[0] != ' ' && line[0] != '\t') applies = any || StartsWithNoCase(line, c.field);
        if (applies && ContainsNoCase(line, c.value)) return true;
    }
    return false;
}

bool ConditionHolds(const RuleCondition& c, const std::vector<std::string>& header,
                    uint32_t size, const Router& router) {
    bool holds = false;
    if (EqualsNoCase(c.field, "Size:")) {
        uint32_t limit = 0;
        // The size test means "at least": "Size: 1000" holds for 1000 and more, and "!Size: 1000"
        // for 999 and less.
        holds = ParseSize(c.value, limit) && size >= limit;
    } else if (EqualsNoCase(c.field, "Rcpt:")) {
        // Recipients come from the router, not from the header lines, and the whole name must be
        // equal, not just a part of it.
        for (const Recipient& r : router.Recipients())
            if (EqualsNoCase(r.name, c.value)) holds = true;
    } else {
        holds = HeaderConditionHolds(c, header);
    }
    // Negation is applied once, to the finished result. "!Subject: sale" therefore also holds when
    // the message has no Subject line at all.
    return holds != c.negated;
}

// A rule without conditions depends on its kind: an And rule matches every message, which makes it
// a catch-all at the end of the list, and an Or rule matches none.
bool RuleMatches(const DownloadRule& r, const std::vector<std::string>& header, uint32_t size,
                 const Router& router) {
    if (r.isOr) {
        for (const RuleCondition& c : r.conditions)
            if (ConditionHolds(c, header, size, router)) return true;
        return false;
    }
    for (const RuleCondition& c : r.conditions)
        if (!ConditionHolds(c, header, size, router)) return false;
    return true;
}

}  // namespace

// Works as a small state machine over the lines. A rule line closes the rule before it and opens a
// new one in current, condition lines are added to it, and finish() stores the last one at the end
// of the text. Blank lines and "#" lines change nothing, so they may stand between a rule and its
// conditions.
void ParseDownloadRules(std::string_view text, DownloadRuleList& rules) {
    rules.clear();
    DownloadRule current;
    bool have = false;   // a rule is being built
    bool dropping = false;   // the rule line was bad: skip its conditions
    auto finish = [&] {
        if (have) rules.push_back(std::move(current));
        // push_back has moved from current, so it is replaced by a fresh rule before the next line
        // fills it. This also resets isOr and the action to their defaults.
        current = DownloadRule{};
        have = false;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this goes one past the text's size, which ends the
        // loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The cut-off tail is dropped, not read as a line of its own, because at already points
        // past the newline.
        if (line.size() > kRuleLineMax) line = line.substr(0, kRuleLineMax);
        if (line.empty() || line.front() == '#') continue;
        if (kRuleStarts.find(line.front()) != std::string_view::npos) {
            finish();
            dropping = false;
            std::string_view rest = line;
            if (rest.front() == '+') {
                current.isOr = true;
                rest.remove_prefix(1);
            }
            // Catches a lone "+" and a "+" before something that is no action, such as "++". The
            // rule before it was already stored by finish(), so just this one is lost.
            if (rest.empty() || !ActionOf(rest.front(), current.action)) {
                LogPrintf(-1, t::kRuleParseError, std::string(line).c_str());
                current = DownloadRule{};
                dropping = true;
                continue;
            }
            rest.remove_prefix(1);
            if (current.action == RuleAction::Redirect) {
                // ">joe<Invoices" redirects to "joe" under the name "Invoices". Without "<" the
                // same text serves as both address and name.
                const size_t lt = rest.find('<');
                if (lt == std::string_view::npos) {
                    current.redirect.assign(rest);
                    current.name.assign(rest);
                } else {
                    current.redirect.assign(rest.substr(0, lt));
                    current.name.assign(rest.substr(lt + 1));
                }
            } else {
                current.name.assign(rest);
            }
            have = true;
            continue;
        }
        // Skips conditions that stand before the first rule line or under a rule that was refused
        // or voided.
        if (dropping || !have) continue;
        RuleCondition c;
        if (!ParseCondition(line, c)) {
            LogPrintf(-1, t::kRuleParseError, std::string(line).c_str());
            LogPrintf(-1, t::kRuleVoid, current.name.c_str());
            // Drops the conditions read so far together with the rule. Rules already in the list
            // stay, and parsing picks up again at the next rule line.
            current = DownloadRule{};
            have = false;
            dropping = true;
            continue;
        }
        current.conditions.push_back(std::move(c));
    }
    finish();
    LogRules(rules);
}

// The list is emptied first, so a file that is missing or cannot be opened leaves no rules, and
// EvaluateDownloadRules then answers Download for every message.
void LoadDownloadRules(DownloadRuleList& rules) {
    rules.clear();
    const std::string base = GetSettings()->BasePath;
    std::string name = FindFileNoCase(base, t::kRulesName);
    if (name.empty()) return;
    std::ifstream in(JoinPath(base, name), std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ParseDownloadRules(text, rules);
}

// Must be called after LoadDownloadRules or ParseDownloadRules, since both clear the list. Being
// last, the rule decides just for messages of at least this many bytes that no earlier rule
// matched.
void AddDefaultSizeRule(DownloadRuleList& rules, uint32_t bytes) {
    DownloadRule r;
    // The first character of the text is the action, as in a rule line, and the rest is the name.
    ActionOf(t::kDefaultSizeRule[0], r.action);
    r.name = t::kDefaultSizeRule + 1;
    RuleCondition c;
    c.field = "Size:";
    c.value = std::to_string(bytes);
    r.conditions.push_back(std::move(c));
    rules.push_back(std::move(r));
}

// The first match decides and later rules are not looked at, so file order is priority. redirect
// is filled for Redirect alone and is empty for every other result.
RuleAction EvaluateDownloadRules(const DownloadRuleList& rules,
                                 const std::vector<std::string>& header, uint32_t size,
                                 const Router& router, std::string& ruleName,
                                 std::string& redirect) {
    redirect.clear();
    for (const DownloadRule& r : rules) {
        if (!RuleMatches(r, header, size, router)) continue;
        LogPrintf(1, t::kRuleMatches, r.name.c_str());
        ruleName = r.name;
        if (r.action == RuleAction::Redirect) redirect = r.redirect;
        return r.action;
    }
    ruleName.clear();
    return RuleAction::Download;
}

// Everything but "Size:" counts as a header test, "Rcpt:" included, although ConditionHolds
// answers that one from the router. With both kinds in the list, this and RulesTestSize are both
// true.
bool RulesTestHeader(const DownloadRuleList& rules) {
    for (const DownloadRule& r : rules)
        for (const RuleCondition& c : r.conditions)
            if (!EqualsNoCase(c.field, "Size:")) return true;
    return false;
}

bool RulesTestSize(const DownloadRuleList& rules) {
    for (const DownloadRule& r : rules)
        for (const RuleCondition& c : r.conditions)
            if (EqualsNoCase(c.field, "Size:")) return true;
    return false;
}

}  // namespace qelta
