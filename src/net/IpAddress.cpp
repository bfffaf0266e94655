// IpAddress - conversions and network matching for both families.
#include "net/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace qelta {

namespace {

// Converts addresses between socket structures, text and one common form, and matches them against
// networks. An IPv4 address fills the first four bytes and leaves the rest zero, so equality and
// prefix masking can work on the whole array for both families. IPv4-mapped IPv6 is folded into
// IPv4 in From, and Parse sends IPv6 text through it too. ParseIpNetwork clears the bits beyond
// the prefix once; NetworkContains masks the address the same way and then only compares.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Anything but IPv4 gives 128, so the family must be set first; ParseIpNetwork calls this after a
// successful Parse.
uint32_t FamilyBits(const IpAddress& a) { return a.IsV4() ? 32 : 128; }

// Clears every bit after the first `bits`.
void KeepPrefix(IpAddress& a, uint32_t bits) {
    // With bits = 20, bytes 0 and 1 stay, byte 2 has 4 bits left and is masked with 0xF0, and the
    // bytes from 3 on become 0.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t start = i * 8;
        if (start >= bits) {
            a.bytes[i] = 0;
        } else if (bits - start < 8) {
            a.bytes[i] &= static_cast<uint8_t>(0xFF << (8 - (bits - start)));
        }
    }
}

}  // namespace

IpAddress IpAddress::V4(uint32_t networkOrder) {
    IpAddress a;
    a.family = AF_INET;
    // Copied as it lies in memory, so bytes[0] is the first number of the dotted form on any host.
    std::memcpy(a.bytes.data(), &networkOrder, 4);
    return a;
}

IpAddress IpAddress::From(const sockaddr* address) {
    IpAddress a;
    if (address == nullptr) return a;
    if (address->sa_family == AF_INET) {
        return V4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            uint32_t v4;
            // The last four of the sixteen bytes hold the IPv4 address, already in network order.
            std::memcpy(&v4, six.s6_addr + 12, 4);
            return V4(v4);
        }
        a.family = AF_INET6;
        std::memcpy(a.bytes.data(), six.s6_addr, 16);
    }
    return a;
}

bool IpAddress::Parse(std::string_view text, IpAddress& out) {
    // inet_pton needs a terminating NUL, which a view into a longer text does not have.
    const std::string s(text);
    in_addr four{};
    in6_addr six{};
    if (inet_pton(AF_INET, s.c_str(), &four) == 1) {
        out = V4(four.s_addr);
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), &six) == 1) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = six;
        out = From(reinterpret_cast<const sockaddr*>(&sa));
        return true;
    }
    return false;
}

uint32_t IpAddress::V4NetworkOrder() const {
    if (!IsV4()) return 0;
    uint32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

std::string IpAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4()) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else if (IsV6()) {
        inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    }
    return text;
}

bool IpAddress::ToSockaddr(uint16_t port, sockaddr_storage& out, socklen_t& length) const {
    std::memset(&out, 0, sizeof out);
    if (IsV4()) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(port);
        sa->sin_addr.s_addr = V4NetworkOrder();
        length = sizeof(sockaddr_in);
        return true;
    }
    if (IsV6()) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(port);
        std::memcpy(sa->sin6_addr.s6_addr, bytes.data(), 16);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

bool ParseIpNetwork(std::string_view entry, IpNetwork& out) {
    entry = Trim(entry);
    IpNetwork n;
    if (!entry.empty() && entry.front() == '!') {
        n.exclude = true;
        entry = Trim(entry.substr(1));
    }
    std::string_view prefix;
    const size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        prefix = entry.substr(slash + 1);
        entry = entry.substr(0, slash);
        // A slash needs one to three characters after it; this also keeps the sum below at 999 or
        // less, so it cannot overflow.
        if (prefix.empty() || prefix.size() > 3) return false;
    }
    if (entry.empty() || !IpAddress::Parse(entry, n.address)) return false;
    // Without a prefix the entry means a single address, 32 or 128 bits.
    n.bits = FamilyBits(n.address);
    if (!prefix.empty()) {
        uint32_t bits = 0;
        for (char c : prefix) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + static_cast<uint32_t>(c - '0');
        }
        // The limit follows the family after folding, so an IPv4-mapped entry takes at most 32.
        if (bits > n.bits) return false;
        n.bits = bits;
    }
    KeepPrefix(n.address, n.bits);
    // Written only on success; a rejected entry leaves out unchanged.
    out = n;
    return true;
}

bool NetworkContains(const IpNetwork& network, const IpAddress& address) {
    // A prefix of 0 therefore covers every address of its own family and none of the other. The
    // exclude mark is not looked at here, so the caller has to apply it.
    if (network.address.family != address.family) return false;
    IpAddress masked = address;
    KeepPrefix(masked, network.bits);
    return masked == network.address;
}

}  // namespace qelta
