// ReplyAddress - replaces a local user's address by the reply address that
// user shows to the outside.
#pragma once

#include <string>
#include <string_view>

namespace qelta {

// A local address whose user has a reply address becomes that address,
// qualified with the default domain. True when replaced.
bool MapReplyAddress(std::string& address);

// As MapReplyAddress with the reply address reduced to its bare address
// (for the envelope sender): comments and quoted text dropped, the text in
// angle brackets taken. An empty result replaces nothing.
bool MapReplyAddressOnly(std::string& address);

// The bare address of a display form: "Fred <f@x> (c)" -> "f@x", trimmed.
std::string BareAddress(std::string_view text);

}  // namespace qelta
