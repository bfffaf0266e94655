// HostPort - the host and port a setting such as "smtp.example:587" names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

// "host", "host:port", "[v6 address]" or "[v6 address]:port" (a bare IPv6
// address is a host without a port). port is set only from a port of
// 1-65535; with anything else after the colon the entry is all host.
void SplitHostPort(std::string_view entry, std::string& host, uint16_t& port);

}  // namespace qelta
