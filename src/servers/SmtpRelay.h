// SmtpRelay - who may send where: the relay rules, the sending user, and
// which callers are on the local networks.
//
// With RelayMode 1 a caller counts as remote, and may only name local
// recipients, when its call came over the dial-up link or its address is
// outside the local networks: loopback, the subnets of the machine's own
// (not point-to-point) interfaces, and the LocalNetworks entries. An entry
// is "address/prefix" (a bare address is one host); "!address/prefix"
// excludes a network, and an exclusion wins over every other rule, so an
// address such as a proxy or a guest subnet can be kept outside. Entries
// may be IPv4 or IPv6; each applies to callers of its own family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/IpAddress.h"
#include "store/UserRecord.h"

struct ifaddrs;

namespace qelta {

// An IPv4 network, host byte order; address has no bits outside mask.
struct Ipv4Network {
  uint32_t address = 0;
  uint32_t mask = 0;
  bool exclude = false;
  bool operator==(const Ipv4Network&) const = default;
};

// "a.b.c.d", "a.b.c.d/n" (0-32), either with a leading "!"; blanks around
// it are ignored. False for anything else.
bool ParseLocalNetwork(std::string_view entry, Ipv4Network& out);

// The subnets of the interfaces in `list` that are up and carry an IPv4
// address, loopback and point-to-point links left out.
std::vector<Ipv4Network> InterfaceNetworks(const struct ifaddrs* list);
// The same for the machine's interfaces now.
std::vector<Ipv4Network> MachineNetworks();

// peer in host byte order.
bool IsInLocalNetworks(uint32_t peer, const std::vector<Ipv4Network>& interfaces,
                       const std::vector<Ipv4Network>& configured);

// Parses the LocalNetworks entries (a bad one is logged and ignored) and
// decides for a caller (address in network byte order).
bool CallerInLocalNetworks(uint32_t peerNetworkOrder, const std::vector<std::string>& entries,
                           const std::vector<Ipv4Network>& interfaces, int32_t session);

// The subnets of the interfaces in `list` that are up and carry an IPv6
// address, loopback and point-to-point links left out.
std::vector<IpNetwork> InterfaceNetworks6(const struct ifaddrs* list);

// The same rules for an IPv6 caller: ::1, the IPv6 subnets of the machine's
// interfaces (`interfaces6`), and the LocalNetworks entries with IPv6
// prefixes ("fd00::/8", "!fd00:0:0:9::/64"). An IPv4 caller goes to the
// IPv4 rules above with `interfaces`.
bool CallerInLocalNetworks(const IpAddress& peer, const std::vector<std::string>& entries,
                           const std::vector<Ipv4Network>& interfaces,
                           const std::vector<IpNetwork>& interfaces6, int32_t session);
// The IPv6 subnets of the machine's interfaces now.
std::vector<IpNetwork> MachineNetworks6();

enum class RelayVerdict {
  Accept,
  RemoteCaller,    // mode 1: a remote caller names a non-local recipient
  NoInternetMail,  // the sending user may not send Internet mail
  UnknownSender,   // mode 2: a sender who is not a local user
};

struct RelayFacts {
  uint32_t relayMode = 1;
  bool recipientLocal = false;   // IsLocalAddress of the recipient
  bool routedLocally = false;    // it will be delivered here
  bool remoteCaller = false;     // dial-up link or outside the local networks
  bool haveUser = false;         // the sender is a local user
  bool userMayUseInternet = true;
};

RelayVerdict CheckRelay(const RelayFacts& facts);

// The user a local name stands for: the mailbox of its only mapping whose
// address is exactly the name, else the name itself, looked up in the user
// list. The record is copied, so the list may change meanwhile.
bool ResolveMappedUser(std::string_view name, int32_t session, UserRecord& out);

}  // namespace qelta
