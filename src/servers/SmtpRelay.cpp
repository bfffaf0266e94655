// SmtpRelay - relay rules, local networks and the sending user.
#include "servers/SmtpRelay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "core/Log.h"
#include "servers/SmtpCommands.h"
#include "servers/SmtpReplies.h"
#include "store/MailboxMapping.h"
#include "store/UserList.h"

namespace qelta {

namespace {

// Decides whether a caller counts as local, whether a message may be relayed, and which user
// record stands behind a local name. Configured entries are parsed anew for each caller and tested
// together with the interface subnets passed in: exclusions first, then loopback, interfaces and
// inclusions. IPv4 is compared as host-order integers, IPv6 through IpNetwork. The relay decision
// works only on the facts it is handed, so the network result has to be known before it.
constexpr char kServerName[] = "SMTP";
constexpr uint32_t kLoopbackNet = 0x7F000000u;   // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000u;

// Zero bits is a case of its own because shifting a 32-bit value by 32 is undefined. For 24 bits
// the shift is 8, giving 0xFFFFFF00.
uint32_t PrefixMask(uint32_t bits) { return bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits); }

// Relies on n.address being masked already; a stray host bit there would make the comparison fail
// for every peer. A mask of 0 with address 0 matches all peers.
bool Contains(const Ipv4Network& n, uint32_t address) { return (address & n.mask) == n.address; }

// An interface whose subnet is a LAN of ours: up, of the family, with a
// mask. A point-to-point link leads to another network (the provider, a
// tunnel); loopback is its own rule.
bool LanInterface(const struct ifaddrs* i, int family) {
  // getifaddrs may report an interface without an address, so the null tests must come before
  // sa_family is read.
  return i->ifa_addr != nullptr && i->ifa_netmask != nullptr && i->ifa_addr->sa_family == family &&
         (i->ifa_flags & IFF_UP) && !(i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT));
}

// The machine's interfaces now, through `networks` (one of the two below).
template <class Network>
std::vector<Network> FromMachine(std::vector<Network> (*networks)(const struct ifaddrs*)) {
  struct ifaddrs* list = nullptr;
  // On failure no subnet is known, so only loopback and configured entries can then make a caller
  // local.
  if (getifaddrs(&list) != 0) return {};
  // The networks are copied out as values before the list is freed; nothing returned points into
  // it.
  std::vector<Network> nets = networks(list);
  freeifaddrs(list);
  return nets;
}

}  // namespace

bool ParseLocalNetwork(std::string_view entry, Ipv4Network& out) {
  entry = TrimBlanks(entry);
  Ipv4Network n;
  if (!entry.empty() && entry.front() == '!') {
    n.exclude = true;
    entry = TrimBlanks(entry.substr(1));
  }
  uint32_t bits = 32;
  size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    std::string_view prefix = entry.substr(slash + 1);
    // At most two digits keeps bits at 99 or below, so the sum cannot overflow; "/08" is taken as
    // 8, "/032" is refused.
    if (prefix.empty() || prefix.size() > 2) return false;
    bits = 0;
    for (char c : prefix) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + uint32_t(c - '0');
    }
    if (bits > 32) return false;
    entry = entry.substr(0, slash);
  }
  std::string text(entry);
  in_addr a{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  n.mask = PrefixMask(bits);
  n.address = ntohl(a.s_addr) & n.mask;
  out = n;
  return true;
}

std::vector<Ipv4Network> InterfaceNetworks(const struct ifaddrs* list) {
  std::vector<Ipv4Network> nets;
  for (const struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (!LanInterface(i, AF_INET)) continue;
    Ipv4Network n;
    n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) & n.mask;
    nets.push_back(n);
  }
  return nets;
}

std::vector<Ipv4Network> MachineNetworks() { return FromMachine(InterfaceNetworks); }

bool IsInLocalNetworks(uint32_t peer, const std::vector<Ipv4Network>& interfaces,
                       const std::vector<Ipv4Network>& configured) {
  // Exclusions need a full pass of their own, so that their place in the list does not matter and
  // even a loopback address can be shut out.
  for (const Ipv4Network& n : configured) {
    if (n.exclude && Contains(n, peer)) return false;
  }
  if ((peer & kLoopbackMask) == kLoopbackNet) return true;
  for (const Ipv4Network& n : interfaces) {
    if (Contains(n, peer)) return true;
  }
  for (const Ipv4Network& n : configured) {
    if (!n.exclude && Contains(n, peer)) return true;
  }
  return false;
}

bool CallerInLocalNetworks(uint32_t peerNetworkOrder, const std::vector<std::string>& entries,
                           const std::vector<Ipv4Network>& interfaces, int32_t session) {
  std::vector<Ipv4Network> configured;
  for (const std::string& e : entries) {
    Ipv4Network n;
    IpNetwork other;
    if (ParseLocalNetwork(e, n)) {
      // A valid IPv6 entry is passed over silently here; only text that neither parser accepts is
      // logged.
      configured.push_back(n);
    } else if (!TrimBlanks(e).empty() && !ParseIpNetwork(e, other)) {
      LogSession(0, kServerName, session, smtp::kLogBadNetwork, e.c_str());
    }
  }
  return IsInLocalNetworks(ntohl(peerNetworkOrder), interfaces, configured);
}

std::vector<IpNetwork> InterfaceNetworks6(const struct ifaddrs* list) {
  std::vector<IpNetwork> nets;
  for (const struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (!LanInterface(i, AF_INET6)) continue;
    const auto* mask = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
    uint32_t bits = 0;
    for (uint8_t b : mask->sin6_addr.s6_addr) {
      // Counts the leading one bits of each byte, stopping at its first zero: a byte of 0xF0 adds
      // 4, and eight bytes of 0xFF followed by zeros give 64.
      for (int k = 7; k >= 0 && (b >> k & 1); --k) ++bits;
    }
    IpNetwork n;
    if (!ParseIpNetwork(IpAddress::From(i->ifa_addr).Text() + "/" + std::to_string(bits), n)) continue;
    nets.push_back(n);
  }
  return nets;
}

std::vector<IpNetwork> MachineNetworks6() { return FromMachine(InterfaceNetworks6); }

bool CallerInLocalNetworks(const IpAddress& peer, const std::vector<std::string>& entries,
                           const std::vector<Ipv4Network>& interfaces,
                           const std::vector<IpNetwork>& interfaces6, int32_t session) {
  if (!peer.IsV6()) return CallerInLocalNetworks(peer.V4NetworkOrder(), entries, interfaces, session);
  std::vector<IpNetwork> configured;
  for (const std::string& e : entries) {
    IpNetwork n;
    if (ParseIpNetwork(e, n)) {
      // IPv4 entries are well formed but cannot apply to this peer, so they are dropped without a
      // log line.
      if (n.address.IsV6()) configured.push_back(n);
    } else if (!TrimBlanks(e).empty()) {
      LogSession(0, kServerName, session, smtp::kLogBadNetwork, e.c_str());
    }
  }
  for (const IpNetwork& n : configured) {
    if (n.exclude && NetworkContains(n, peer)) return false;
  }
  IpNetwork loopback;
  ParseIpNetwork("::1", loopback);
  if (NetworkContains(loopback, peer)) return true;
  for (const IpNetwork& n : interfaces6) {
    if (NetworkContains(n, peer)) return true;
  }
  for (const IpNetwork& n : configured) {
    if (!n.exclude && NetworkContains(n, peer)) return true;
  }
  return false;
}

// The first rule that matches decides the verdict. In mode 1 a remote caller naming a non-local
// recipient gets RemoteCaller, even if the user is also barred from Internet mail. The user rules
// look at routedLocally instead, and the Internet mail rule applies in every mode.
RelayVerdict CheckRelay(const RelayFacts& f) {
  if (f.relayMode == 1 && !f.recipientLocal && f.remoteCaller) return RelayVerdict::RemoteCaller;
  if (f.haveUser && !f.userMayUseInternet && !f.routedLocally) return RelayVerdict::NoInternetMail;
  if (!f.haveUser && f.relayMode == 2 && !f.routedLocally) return RelayVerdict::UnknownSender;
  return RelayVerdict::Accept;
}

bool ResolveMappedUser(std::string_view name, int32_t session, UserRecord& out) {
  std::string resolved(name);
  auto mappings = GetMappings();
  const MailboxMapping* match = nullptr;
  size_t matches = 0;
  // The whole list is walked to detect duplicates: two mappings for one address make the lookup
  // fail instead of falling back to the name. match points into these records, so mappings must
  // stay in scope while it is used.
  for (const MailboxMapping& m : mappings->Records()) {
    if (m.Address == name) {
      match = &m;
      ++matches;
    }
  }
  if (matches > 1) {
    LogSession(1, kServerName, session, smtp::kLogMultipleMappings, resolved.c_str());
    return false;
  }
  if (matches == 1) {
    LogSession(3, kServerName, session, smtp::kLogUniqueMapping, resolved.c_str(), match->Mailbox.c_str());
    resolved = match->Mailbox;
  }
  auto users = GetUsers();
  const UserRecord* user = users->FindUser(resolved);
  if (user == nullptr) return false;
  out = *user;
  return true;
}

}  // namespace qelta
