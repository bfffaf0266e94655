// IpAddressTest - address texts of both families, IPv4-mapped callers and
// network prefixes.
#include "net/IpAddress.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

namespace qelta {
namespace {

TEST(IpAddress, ParsesAndPrintsBothFamilies) {
  // Family 0 marks a text that must be refused, after which the address keeps family 0 and prints
  // as an empty string. Printing uses the short lower-case form, so "FD00:0:0::25" comes back as
  // "fd00::25".
  const struct {
    const char* text;
    int family;
    const char* printed;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", AF_INET6, "::1"},
      {"FD00:0:0::25", AF_INET6, "fd00::25"},
      {"::ffff:10.1.2.3", AF_INET, "10.1.2.3"},   // IPv4-mapped is IPv4
      {"1.2.3", 0, ""},
      {"[::1]", 0, ""},
      {"", 0, ""},
      {"mail.example", 0, ""},
  };
  for (const auto& c : cases) {
    IpAddress a;
    EXPECT_EQ(IpAddress::Parse(c.text, a), c.family != 0) << c.text;
    EXPECT_EQ(a.family, c.family) << c.text;
    EXPECT_EQ(a.Text(), c.printed) << c.text;
  }
}

TEST(IpAddress, SocketAddressesRoundTrip) {
  for (const char* text : {"192.168.1.9", "2001:db8::9"}) {
    IpAddress a;
    ASSERT_TRUE(IpAddress::Parse(text, a));
    sockaddr_storage ss;
    socklen_t len = 0;
    ASSERT_TRUE(a.ToSockaddr(995, ss, len));
    // Only the pointer is passed, so the family has to be read from the structure that ToSockaddr
    // filled.
    EXPECT_EQ(IpAddress::From(reinterpret_cast<sockaddr*>(&ss)), a) << text;
    // The port has the same offset in sockaddr_in and sockaddr_in6, so this one cast serves both
    // families.
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port), 995) << text;
  }
  // A default address has no family, so there is no socket address to build from it.
  IpAddress none;
  sockaddr_storage ss;
  socklen_t len = 0;
  EXPECT_FALSE(none.ToSockaddr(25, ss, len));
}

TEST(IpNetwork, PrefixesOfBothFamilies) {
  // The contains column counts only where parses is true. The /33 rows split a group: bit 33 is
  // the top bit of the third one, 0 in 7fff and 1 in 8000, so only the first address is inside.
  // Lengths above 32 or 128, and missing or non-numeric ones, are refused.
  const struct {
    const char* network;
    const char* address;
    bool parses;
    bool contains;
  } cases[] = {
      {"10.0.0.0/8", "10.200.1.1", true, true},
      {"10.1.2.3/8", "10.200.1.1", true, true},      // host bits are dropped
      {"10.0.0.0/8", "11.0.0.1", true, false},
      {"192.168.1.7", "192.168.1.7", true, true},
      {"192.168.1.7", "192.168.1.8", true, false},
      {"fd00::/8", "fd12:3456::1", true, true},
      {"fd00::/8", "fe80::1", true, false},
      {"2001:db8::/33", "2001:db8:7fff::1", true, true},
      {"2001:db8::/33", "2001:db8:8000::1", true, false},
      {"::1", "::1", true, true},
      {"::/0", "2001:db8::1", true, true},
      {"::/0", "10.0.0.1", true, false},              // a family matches its own only
      {"10.0.0.0/8", "::ffff:10.0.0.1", true, true},
      {"  !fd00::/8 ", "fd00::1", true, true},
      {"fd00::/129", "fd00::1", false, false},
      {"10.0.0.0/33", "10.0.0.1", false, false},
      {"fd00::/", "fd00::1", false, false},
      {"fd00::/x8", "fd00::1", false, false},
      {"/8", "10.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    IpNetwork n;
    IpAddress a;
    ASSERT_TRUE(IpAddress::Parse(c.address, a)) << c.address;
    EXPECT_EQ(ParseIpNetwork(c.network, n), c.parses) << c.network;
    if (c.parses) {
      EXPECT_EQ(NetworkContains(n, a), c.contains) << c.network << " " << c.address;
    }
  }
  IpNetwork n;
  ASSERT_TRUE(ParseIpNetwork("!fd00::/8", n));
  // The leading "!" only sets this flag. NetworkContains still answers true for an address inside,
  // as the table's "!fd00::/8" row shows, so the caller has to apply the exclusion.
  EXPECT_TRUE(n.exclude);
}

}  // namespace
}  // namespace qelta
