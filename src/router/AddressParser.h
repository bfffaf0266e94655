// AddressParser - takes one address at a time out of a tokenized header
// value, and chooses the routing name for single-address routing.
//
// These are not a full RFC 822 parser: routing depends on their exact
// rules (which token ends an address, when a bare word counts as one).
// GetAddrSpec/GetAddrSpecSingleAddress leave `index` on the token after the
// address; a caller reading a list checks that this token is "," and steps
// over it before the next call (GetAddrSpecList does exactly that).
// Routing a header field holds ParseLock() from before tokenizing until the
// addresses have been used; GetFirstAddrSpec takes it itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "router/AddressTokenizer.h"

namespace qelta {

// One address from tokens[index...]; "" when there is none. With `phrase`
// on, words before an angle address are a display name and are passed
// over; with it off the address ends at the first space not followed by
// "<". Without angle brackets a text holding no "@" is not an address.
std::string GetAddrSpec(const AddressTokens& tokens, size_t& index, bool phrase);

// The first address of a header value (comments not recorded), under ParseLock.
std::string GetFirstAddrSpec(std::string_view value, bool phrase);

// Reads a list one address at a time with take(index), from index 0:
// use(address) for each non-empty one, in order, stepping over the ","
// after each; the first address without a "," after it is the last.
void ForEachListAddress(const AddressTokens& tokens, const std::function<std::string(size_t&)>& take,
                        const std::function<void(const std::string&)>& use);

// Every non-empty address of a list, in order, stopping at the first one
// that is not followed by ",". The caller holds ParseLock when routing.
std::vector<std::string> GetAddrSpecList(const AddressTokens& tokens, bool phrase);

// The routing name for single-address routing (mail server `mailServer`,
// whose RoutingMethod must be 3): tokens made with comments recorded. For
// a local address a comment or display text that names something this
// server delivers to is preferred over the address itself.
std::string GetAddrSpecSingleAddress(const AddressTokens& tokens, size_t& index, int mailServer);

// As GetAddrSpecList, with GetAddrSpecSingleAddress.
std::vector<std::string> GetSingleAddressList(const AddressTokens& tokens, int mailServer);

// True when `text` names something this server delivers to: a forwarding
// rule, the ListServer, a mailbox mapping, an Internet-reachable list, a
// user, or (with a fax server set) a telephone number.
bool IsSingleAddressName(std::string_view text, int mailServer);

// Local part (before the first "@", or all) returned; domain (after it, or "").
std::string SplitAddress(std::string_view address, std::string& domain);

// Case-insensitive ASCII comparison of names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace qelta
