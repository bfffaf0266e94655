// DownloadRules - the administrator's rules (DLRULES.DAT) that decide, for
// a message left on the provider's server, whether to fetch, leave, delete,
// query or redirect it before it is downloaded.
//
// A rule line starts with an action character (after an optional "+" for
// an Or rule) and names the rule; the lines after it are its conditions
// ("[!]Field: value"). A condition that cannot be read voids its whole rule
// (logged): an And rule short of a condition would match more than its
// author meant. "Size:" takes a plain number of bytes only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class Router;

enum class RuleAction : int {
    Ask = 1,
    Download = 2,
    DeleteNotice = 3,
    Ignore = 4,
    Redirect = 5,
    Delete = 6,
    DownloadDelete = 7,
};

struct RuleCondition {
    std::string field;   // with its ":"
    std::string value;   // trimmed
    bool negated = false;
};

struct DownloadRule {
    std::string name;
    RuleAction action = RuleAction::Download;
    bool isOr = false;
    std::vector<RuleCondition> conditions;
    std::string redirect;
};

using DownloadRuleList = std::vector<DownloadRule>;

// Reads DLRULES.DAT from the base directory (none: no rules) and logs the rules.
void LoadDownloadRules(DownloadRuleList& rules);
// The rules of a file's text, in file order (logged).
void ParseDownloadRules(std::string_view text, DownloadRuleList& rules);
// Appends the Ask rule "Default Size Rule" with "Size: <bytes>".
void AddDefaultSizeRule(DownloadRuleList& rules, uint32_t bytes);
// The first matching rule's action, name and (Redirect) address; Download
// when none matches. header holds the message's header lines.
RuleAction EvaluateDownloadRules(const DownloadRuleList& rules,
                                 const std::vector<std::string>& header, uint32_t size,
                                 const Router& router, std::string& ruleName,
                                 std::string& redirect);
// Whether a rule tests a header field (then TOP is needed) / a size (LIST).
bool RulesTestHeader(const DownloadRuleList& rules);
bool RulesTestSize(const DownloadRuleList& rules);

}  // namespace qelta
