// IpAddress - an IPv4 or IPv6 address as the sockets see it.
//
// Listeners take IPv6 and IPv4 on one dual-stack socket, where an IPv4 caller
// shows as "::ffff:a.b.c.d"; such an address is turned back into the IPv4 one
// here, so every rule written for IPv4 (and every stored IPv4 form) applies
// to that caller unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace qelta {

struct IpAddress {
    int family = 0;                   // AF_INET, AF_INET6, 0 none
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four, network order

    static IpAddress V4(uint32_t networkOrder);
    // From a socket address; IPv4-mapped IPv6 gives the IPv4 address.
    static IpAddress From(const sockaddr* address);
    // "a.b.c.d" or an IPv6 text ("::1", "fd00::25"); false for anything else.
    static bool Parse(std::string_view text, IpAddress& out);

    bool IsV4() const { return family == AF_INET; }
    bool IsV6() const { return family == AF_INET6; }
    uint32_t V4NetworkOrder() const;   // 0 unless IPv4
    std::string Text() const;          // "" for none
    // The socket address for this address and port; false for none.
    bool ToSockaddr(uint16_t port, sockaddr_storage& out, socklen_t& length) const;
    bool operator==(const IpAddress&) const = default;
};

// A network: an address and a prefix length (0-32 for IPv4, 0-128 for
// IPv6), "!" marking one to keep out.
struct IpNetwork {
    IpAddress address;   // no bits set beyond the prefix
    uint32_t bits = 0;
    bool exclude = false;
    bool operator==(const IpNetwork&) const = default;
};

// "address", "address/bits", either with a leading "!", blanks around ignored.
bool ParseIpNetwork(std::string_view entry, IpNetwork& out);
bool NetworkContains(const IpNetwork& network, const IpAddress& address);

}  // namespace qelta
