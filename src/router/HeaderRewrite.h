// HeaderRewrite - rewrites the addresses inside address-carrying header
// fields (default domain for LAN mail, reply addresses for outgoing mail).
//
// The output separates addresses with "," and LF; a writer of the header
// turns each LF into a folded line. Text outside the addresses (quoted
// display names, comments) keeps its place unless the phrase is dropped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qelta {

// "To", "From", "Reply-To", "Cc", "Sender", "Return-Receipt-To", any case.
bool IsAddressField(std::string_view fieldName);

// Changes an address in place; true when it did.
using AddressRewriter = std::function<bool(std::string&)>;

// Rewrites every address of `value` into `output` (replaced). With
// `dropPhrase`, a rewritten address loses its display name, brackets and
// comments and stands alone.
void RewriteAddressList(std::string_view value, std::string& output, bool dropPhrase,
                        const AddressRewriter& rewrite);

// When DefaultDomain is set and the field carries addresses: every address
// without "@" gets the default domain. True when the value was rewritten.
bool AddDefaultDomainToHeader(std::string_view fieldName, std::string& value);

// For an address-carrying field: local addresses become their users' reply
// addresses, display names dropped. True when the value was rewritten.
bool MapReplyAddressHeader(std::string_view fieldName, std::string& value);

}  // namespace qelta
