// SmtpRelayTest - which callers are on the local networks, the relay
// verdicts, and the LocalNetworks setting in the store.
#include "servers/SmtpRelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/Registry.h"
#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::LoggingFixture;

// Gives the address in host byte order, the order in which Ipv4Network keeps its address and mask.
uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

TEST(SmtpRelayTest, ParseLocalNetwork) {
  struct Case {
    const char* entry;
    bool ok;
    const char* address;
    uint32_t mask;
    bool exclude;
  };
  const Case cases[] = {
      {"192.168.1.0/24", true, "192.168.1.0", 0xFFFFFF00u, false},
      {" 192.168.1.77/24 ", true, "192.168.1.0", 0xFFFFFF00u, false},
      {"10.1.2.3", true, "10.1.2.3", 0xFFFFFFFFu, false},
      {"!127.0.0.2/32", true, "127.0.0.2", 0xFFFFFFFFu, true},
      {"! 172.16.0.0/12", true, "172.16.0.0", 0xFFF00000u, true},
      {"0.0.0.0/0", true, "0.0.0.0", 0u, false},
      {"10.0.0.0/33", false, "", 0, false},
      {"10.0.0.0/", false, "", 0, false},
      {"10.0.0.0/8x", false, "", 0, false},
      {"10.0.0/8", false, "", 0, false},
      {"lan.example/24", false, "", 0, false},
      {"", false, "", 0, false},
      {"!", false, "", 0, false},
  };
  for (const Case& c : cases) {
    Ipv4Network n;
    ASSERT_EQ(ParseLocalNetwork(c.entry, n), c.ok) << c.entry;
    // A refused entry has no network to compare; its table columns are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(n.address, Ip(c.address)) << c.entry;
    EXPECT_EQ(n.mask, c.mask) << c.entry;
    EXPECT_EQ(n.exclude, c.exclude) << c.entry;
  }
}

// The interface list is built by hand, so the result does not depend on the machine the test runs
// on.
TEST(SmtpRelayTest, InterfaceNetworksLeaveOutLinksToElsewhere) {
  sockaddr_in addr[4]{}, mask[4]{};
  ifaddrs ifs[4]{};
  struct Def {
    const char* name;
    const char* address;
    const char* netmask;
    unsigned flags;
  };
  // Only eth0 qualifies: lo is loopback, ppp0 is a point-to-point link and eth1 is not up.
  const Def defs[] = {
      {"lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK},
      {"eth0", "192.168.5.20", "255.255.255.0", IFF_UP},
      {"ppp0", "81.2.3.4", "255.255.255.255", IFF_UP | IFF_POINTOPOINT},
      {"eth1", "10.9.0.1", "255.255.0.0", 0},
  };
  for (int i = 0; i < 4; ++i) {
    addr[i].sin_family = mask[i].sin_family = AF_INET;
    inet_pton(AF_INET, defs[i].address, &addr[i].sin_addr);
    inet_pton(AF_INET, defs[i].netmask, &mask[i].sin_addr);
    ifs[i].ifa_name = const_cast<char*>(defs[i].name);
    ifs[i].ifa_flags = defs[i].flags;
    ifs[i].ifa_addr = reinterpret_cast<sockaddr*>(&addr[i]);
    ifs[i].ifa_netmask = reinterpret_cast<sockaddr*>(&mask[i]);
    // Links the array into the list that getifaddrs would give, with a null pointer after the last
    // entry.
    ifs[i].ifa_next = i < 3 ? &ifs[i + 1] : nullptr;
  }
  EXPECT_EQ(InterfaceNetworks(ifs), (std::vector<Ipv4Network>{{Ip("192.168.5.0"), 0xFFFFFF00u, false}}));
}

TEST(SmtpRelayTest, WhoIsOnTheLocalNetworks) {
  const std::vector<Ipv4Network> lan = {{Ip("192.168.5.0"), 0xFFFFFF00u, false}};
  struct Case {
    const char* peer;
    std::vector<std::string> entries;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", {}, true},
      {"127.0.0.2", {}, true},
      {"192.168.5.77", {}, true},
      {"192.168.6.1", {}, false},
      {"8.8.8.8", {}, false},
      {"0.0.0.0", {}, false},
      {"10.3.4.5", {"10.0.0.0/8"}, true},
      {"10.3.4.5", {"10.3.4.6"}, false},
      {"127.0.0.2", {"!127.0.0.2/32"}, false},
      {"127.0.0.1", {"!127.0.0.2/32"}, true},
      {"192.168.5.200", {"!192.168.5.192/26"}, false},
      {"192.168.5.100", {"!192.168.5.192/26"}, true},
      {"10.3.4.5", {"10.0.0.0/8", "!10.3.0.0/16"}, false},
      {"10.3.4.5", {"bogus", "", "10.0.0.0/8"}, true},
  };
  for (const Case& c : cases) {
    in_addr a{};
    inet_pton(AF_INET, c.peer, &a);
    // The peer goes in as inet_pton left it, in network byte order, unlike the networks in lan.
    EXPECT_EQ(CallerInLocalNetworks(a.s_addr, c.entries, lan, 1), c.local)
        << c.peer << " with " << c.entries.size() << " entries";
  }
}

// IPv6 callers: ::1, the machine's IPv6 subnets and IPv6 entries; IPv4
// entries do not apply to them, and an IPv4 caller of a dual-stack listener
// keeps the IPv4 rules.
TEST(SmtpRelayTest, WhoIsOnTheLocalNetworksOverIpv6) {
  const std::vector<Ipv4Network> lan = {{Ip("192.168.5.0"), 0xFFFFFF00u, false}};
  IpNetwork site;
  ASSERT_TRUE(ParseIpNetwork("2001:db8:5::/64", site));
  const std::vector<IpNetwork> lan6 = {site};
  struct Case {
    const char* peer;
    std::vector<std::string> entries;
    bool local;
  };
  const Case cases[] = {
      {"::1", {}, true},
      {"2001:db8:5::77", {}, true},
      {"2001:db8:6::1", {}, false},
      {"fd00::25", {"fd00::/8"}, true},
      {"fd00::25", {"10.0.0.0/8"}, false},
      {"::1", {"!::1/128"}, false},
      {"2001:db8:5::77", {"!2001:db8:5::/120"}, false},
      {"2001:db8:5::1:0", {"!2001:db8:5::/120"}, true},
      {"fd00::25", {"bogus", "fd00::/16"}, true},
      {"::ffff:192.168.5.9", {}, true},          // an IPv4 caller on a dual-stack socket
      {"::ffff:10.1.1.1", {"!10.0.0.0/8", "fd00::/8"}, false},
  };
  for (const Case& c : cases) {
    IpAddress peer;
    ASSERT_TRUE(IpAddress::Parse(c.peer, peer)) << c.peer;
    EXPECT_EQ(CallerInLocalNetworks(peer, c.entries, lan, lan6, 1), c.local)
        << c.peer << " with " << c.entries.size() << " entries";
  }
}

TEST(SmtpRelayTest, InterfaceNetworks6TakeTheUpLanLinks) {
  // Netmasks are built with this as well, since an IPv6 mask has the same form as an address.
  auto six = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
  };
  sockaddr_in6 lanAddr = six("2001:db8:5::10"), lanMask = six("ffff:ffff:ffff:ffff::");
  sockaddr_in6 loAddr = six("::1"), loMask = six("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  ifaddrs lo{};
  lo.ifa_flags = IFF_UP | IFF_LOOPBACK;
  lo.ifa_addr = reinterpret_cast<sockaddr*>(&loAddr);
  lo.ifa_netmask = reinterpret_cast<sockaddr*>(&loMask);
  ifaddrs lan{};
  // The list starts at lan and ends at lo, whose own next pointer is null from the initialisation.
  lan.ifa_next = &lo;
  lan.ifa_flags = IFF_UP;
  lan.ifa_addr = reinterpret_cast<sockaddr*>(&lanAddr);
  lan.ifa_netmask = reinterpret_cast<sockaddr*>(&lanMask);
  IpNetwork expected;
  ASSERT_TRUE(ParseIpNetwork("2001:db8:5::/64", expected));
  EXPECT_EQ(InterfaceNetworks6(&lan), std::vector<IpNetwork>{expected});
}

TEST(SmtpRelayTest, Verdicts) {
  struct Case {
    RelayFacts facts;
    RelayVerdict verdict;
  };
  // The arguments follow the order of the assignments below; the rows of the table can only be
  // read with that order in mind.
  auto F = [](uint32_t mode, bool local, bool routed, bool remote, bool user, bool internet) {
    RelayFacts f;
    f.relayMode = mode;
    f.recipientLocal = local;
    f.routedLocally = routed;
    f.remoteCaller = remote;
    f.haveUser = user;
    f.userMayUseInternet = internet;
    return f;
  };
  // Mode 1 refuses a remote caller writing to a recipient that is not local, even when the user is
  // known. Mode 2 asks for a known user instead, and mode 0 asks for neither. A known user without
  // internet rights is refused for outside recipients in modes 0 and 1, while mail routed locally
  // is accepted regardless.
  const Case cases[] = {
      {F(1, false, false, true, true, true), RelayVerdict::RemoteCaller},
      {F(1, true, true, true, false, true), RelayVerdict::Accept},
      // A local address not routed here (LocalRoute 0) passes the mode-1 rule.
      {F(1, true, false, true, false, true), RelayVerdict::Accept},
      {F(1, false, false, false, true, false), RelayVerdict::NoInternetMail},
      {F(0, false, false, true, true, false), RelayVerdict::NoInternetMail},
      {F(1, true, true, false, true, false), RelayVerdict::Accept},
      {F(2, false, false, false, false, true), RelayVerdict::UnknownSender},
      {F(2, true, true, false, false, true), RelayVerdict::Accept},
      {F(2, false, false, false, true, true), RelayVerdict::Accept},
      {F(0, false, false, true, false, true), RelayVerdict::Accept},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(CheckRelay(cases[i].facts), cases[i].verdict) << "case " << i;
}

// gtest does not let TEST and TEST_F share a suite name, so the tests that need the fixture have a
// suite of their own.
class SmtpRelaySettingsTest : public LoggingFixture {};

TEST_F(SmtpRelaySettingsTest, LocalNetworksIsKeptUnderTheRootKey) {
  RegistryTree tree;
  ServerSettings s = DefaultSettings();
  EXPECT_TRUE(s.LocalNetworks.empty());
  s.LocalNetworks = {"192.168.7.0/24", "!127.0.0.2/32"};
  WriteSettings(s, tree);
  std::string text;
  ASSERT_TRUE(tree.GetString(RegistryRootKey(), "LocalNetworks", text));
  // The entries are joined with ';' in their order, and the '!' stays part of the text.
  EXPECT_EQ(text, "192.168.7.0/24;!127.0.0.2/32");

  ServerSettings back;
  ReadSettings(tree, back);
  EXPECT_EQ(back.LocalNetworks, s.LocalNetworks);

  RegistryTree empty;
  // back still holds the two entries read before, so this shows that a missing value empties the
  // list rather than leaving the old one in place.
  ReadSettings(empty, back);
  EXPECT_TRUE(back.LocalNetworks.empty());
}

}  // namespace
}  // namespace qelta
