// HostAddresses - the IP addresses of this machine's own interfaces.
//
// Used to tell an address literal that names this machine ("x@[127.0.0.1]")
// from one that names another host. Read afresh at every call: interfaces
// come and go with the dial-up link.
#pragma once

#include <string_view>

namespace qelta {

// True when text (an IPv4 or IPv6 address, optionally "IPv6:"-prefixed as
// in an SMTP address literal) is one of this machine's addresses.
bool IsOwnIpAddress(std::string_view text);

}  // namespace qelta
