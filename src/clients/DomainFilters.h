// DomainFilters - which recipients a connection's SMTP servers may be given.
//
// A connection's filter list is walked in order: "!domain" refuses that
// domain, any other entry allows it, "*" (or "!*") matches every domain,
// the first match decides and a domain no entry matches is refused. An
// empty list allows everything. Domains compare without case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelta {

// The domain of an envelope recipient line ("*RCPT TO:<a@b>" or
// "RCPT TO:<a@b>"): the text after the first "@", cut at ">". False when
// the address has no "@".
bool RecipientDomain(std::string_view line, std::string& domain);

// True when the recipient's domain is allowed by the filters.
bool IsAllowedRecipient(std::string_view line, const std::vector<std::string>& filters);

// True when the queue file at path has at least one recipient the filters
// allow; hasRefused tells whether it also has one they refuse.
bool CheckDomainFilters(const std::string& path, const std::vector<std::string>& filters,
                        bool& hasRefused);

}  // namespace qelta
