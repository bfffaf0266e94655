// HostAddresses - interface addresses through getifaddrs.
#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace qelta {

// Decides whether an address in text form belongs to this machine. The text is parsed as IPv4,
// then as IPv6, and the binary form is compared with the loopback range and then with each
// interface's address, so different spellings of one IPv6 address match.
bool IsOwnIpAddress(std::string_view text) {
  if (text.size() > 5 && strncasecmp(text.data(), "IPv6:", 5) == 0) text.remove_prefix(5);
  const std::string address(text);
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
  const bool isV6 = !isV4 && inet_pton(AF_INET6, address.c_str(), &v6) == 1;
  if (!isV4 && !isV6) return false;
  // The top byte alone decides, so the whole 127 block counts, listed on an interface or not.
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (isV6 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  ifaddrs* list = nullptr;
  // A failed listing answers false.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (isV4 && i->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    } else if (isV6 && i->ifa_addr->sa_family == AF_INET6) {
      found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6,
                          sizeof v6) == 0;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace qelta
