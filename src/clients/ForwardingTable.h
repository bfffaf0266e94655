// ForwardingTable - the SMTP forwarding rules of SMTPFWD.DAT and the
// questions the router asks of them.
//
// A line of the file is a comment (empty or "#"), or words separated by
// blanks: pattern, target, then an optional send-as address and "tls="
// options. The target is "host", "host:port", "mx:domain" (that domain's
// MX hosts), or "*" (the MX hosts of the recipient's own domain). Rule sets:
// 1 address rules ("*@domain", a full address), 2 local-name rules ("*", a
// bare name), 4 the "~" rule for otherwise unknown local names.
//
// A rule whose send-as address is one this server delivers itself is
// refused when the table is read: the onward host would hand the message
// straight back, and it would travel in a circle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

struct ForwardRule {
    std::string pattern;
    std::string target;    // with its options, as written into the forward line
    std::string sendAs;
    int line = 0;
};

// True when an address is delivered by this server (the loop test).
using LocalAddressTest = std::function<bool(std::string_view address)>;

// The rules of a table's text, in order; format errors and refused rules are
// logged and skipped.
std::vector<ForwardRule> ParseForwardingTable(std::string_view text, const LocalAddressTest& local);

// Whether the rule matches `address` within `ruleSet`; localPart is the
// address's local part when the address is local, else "".
bool RuleMatches(const ForwardRule& rule, std::string_view address, std::string_view localPart,
                 uint32_t ruleSet);
// The address the rule sends a message for `address` to.
std::string SendAsAddress(const ForwardRule& rule, std::string_view address);

// Reads <base>/SMTPFWD.DAT into the table (a missing file empties it).
void LoadForwardingTable();
// Replaces the table (tests).
void SetForwardingTable(std::vector<ForwardRule> rules);
// A rule of the set matches (logs the match).
bool IsForwardedAddress(std::string_view address, uint32_t ruleSet);
// The first rule of all sets matching `address`: its target (with options)
// and the send-as address. False when none matches.
bool ForwardingRoute(std::string_view address, std::string& target, std::string& sendAs);

}  // namespace qelta
