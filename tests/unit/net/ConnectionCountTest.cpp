// ConnectionCountTest - choosing the LAN address from the interface list and
// the configured address that overrides it; counts that must not go negative.
#include "net/ConnectionCount.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <deque>
#include <vector>
#include <netinet/in.h>

#include "net/Socket.h"
#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::LoggingFixture;

// A hand-made interface list.
class Interfaces {
 public:
  // A null ipv4 makes an entry that carries only the IPv6 family. The name pointer is kept without
  // a copy, so it must outlive the object; the tests pass literals.
  void Add(const char* name, unsigned flags, const char* ipv4) {
    auto& e = entries_.emplace_back();
    e.name = name;
    e.flags = flags;
    if (ipv4) {
      e.addr.sin_family = AF_INET;
      inet_aton(ipv4, &e.addr.sin_addr);
    } else {
      e.addr.sin_family = AF_INET6;
    }
  }
  // Rebuilds the linked list from the entries on each call, which ends the validity of the list
  // returned before. No entries give a null pointer.
  const ifaddrs* List() {
    // Sized in full before linking, so the pointers to following elements stay valid.
    list_.assign(entries_.size(), ifaddrs{});
    for (size_t i = 0; i < entries_.size(); ++i) {
      list_[i].ifa_name = const_cast<char*>(entries_[i].name);
      list_[i].ifa_flags = entries_[i].flags;
      // The storage is a sockaddr_in for both families, so of an IPv6 entry only the family may be
      // read.
      list_[i].ifa_addr = reinterpret_cast<sockaddr*>(&entries_[i].addr);
      list_[i].ifa_next = i + 1 < entries_.size() ? &list_[i + 1] : nullptr;
    }
    return list_.empty() ? nullptr : list_.data();
  }

 private:
  struct Entry {
    const char* name;
    unsigned flags;
    sockaddr_in addr{};
  };
  // A deque does not move its elements when it grows at the end, so addresses held in list_
  // survive a later Add.
  std::deque<Entry> entries_;
  std::vector<ifaddrs> list_;
};

// Takes the address in network byte order. inet_ntoa returns a static buffer, which the conversion
// to a string copies at once.
std::string Dotted(uint32_t a) {
  in_addr x{};
  x.s_addr = a;
  return inet_ntoa(x);
}

// eth2 is the first entry to pass every test: lo is loopback, ppp0 point-to-point, eth0 down and
// eth1 without IPv4. eth3 would qualify too but comes later. With no candidate, or a null list,
// the result is 0.
TEST(PickInterfaceAddress, FirstUpLanInterfaceWithIpv4) {
  Interfaces i;
  i.Add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
  i.Add("ppp0", IFF_UP | IFF_POINTOPOINT, "10.64.0.2");
  i.Add("eth0", 0, "192.168.1.5");        // down
  i.Add("eth1", IFF_UP, nullptr);          // IPv6 only
  i.Add("eth2", IFF_UP | IFF_BROADCAST, "192.168.2.7");
  i.Add("eth3", IFF_UP, "192.168.3.9");
  EXPECT_EQ(Dotted(PickInterfaceAddress(i.List())), "192.168.2.7");

  Interfaces none;
  none.Add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
  none.Add("tun0", IFF_UP | IFF_POINTOPOINT, "10.8.0.1");
  EXPECT_EQ(PickInterfaceAddress(none.List()), 0u);
  EXPECT_EQ(PickInterfaceAddress(nullptr), 0u);
}

// Counts and the detected address outlive a single test, so they are reset both before and after
// each one.
class DetectLocalAddressTest : public LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    ResetConnectionCountsForTesting();
  }
  void TearDown() override {
    ResetConnectionCountsForTesting();
    LoggingFixture::TearDown();
  }
};

TEST_F(DetectLocalAddressTest, ConfiguredAddressIsKept) {
  ChangeSettings([](ServerSettings& s) { s.LocalIPAddress = "192.168.7.9"; });
  DetectLocalAddress();
  EXPECT_EQ(Dotted(LocalAddress()), "192.168.7.9");
  // The log line shows that detection gave way to the setting, not that it happened to find the
  // same address.
  EXPECT_NE(MainLog().find("Aborting autodetect Local IP address - specified in configuration\r\n"),
            std::string::npos);
}

TEST_F(DetectLocalAddressTest, DetectedFromInterfacesOtherwise) {
  // Looks at the real interfaces of the machine running the test, so the address is not known
  // beforehand. It must only be nonzero and agree with the log.
  DetectLocalAddress();
  EXPECT_NE(LocalAddress(), 0u);
  EXPECT_NE(MainLog().find("Detect Local IP address - " + Dotted(LocalAddress()) + "\r\n"), std::string::npos);
}

// Counts and addresses start from zero in each test, with a log to read.
class ConnectionCountTest : public DetectLocalAddressTest {};

TEST_F(ConnectionCountTest, UncountingBelowZeroIsLoggedAndHeldAtZero) {
  const struct {
    ConnectionKind kind;
    const char* log;
    int32_t (*count)();
  } cases[] = {
      {ConnectionLocal, "Local Connection Count < 0!!!!\r\n", LocalConnectionCount},
      {ConnectionRemote, "Remote Connection Count < 0!!!!\r\n", RemoteConnectionCount},
  };
  for (const auto& c : cases) {
    Socket never;  // counted by no one
    // Gives the socket a kind without ever counting it, so uncounting would take the counter from
    // 0 to -1.
    never.SetKind(c.kind);
    UncountConnection(never);
    EXPECT_EQ(c.count(), 0) << c.log;
    // The socket loses its kind even though there was nothing to subtract.
    EXPECT_EQ(never.Kind(), uint32_t(ConnectionNone)) << c.log;
    EXPECT_NE(MainLog().find(c.log), std::string::npos) << c.log;
  }
}

}  // namespace
}  // namespace qelta
