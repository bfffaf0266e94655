// ConnectionCount - local/remote classification of connections, their
// counts, and the machine's LAN address.
//
// The counts change under ConnCountLock together with their log line; the
// addresses are plain atomics because they are set rarely and read on every
// classification.
#include "net/ConnectionCount.h"

#include "net/IpAddress.h"

#include <arpa/inet.h>
#include <atomic>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "net/IpAddress.h"
#include "net/Socket.h"

namespace qelta {

namespace {

int32_t localCount = 0;   // under ConnCountLock
int32_t remoteCount = 0;  // under ConnCountLock
std::atomic<uint32_t> dialUpAddress{0};
std::atomic<uint32_t> localAddress{0};

// A count that would go below 0 is a bookkeeping fault: logged, held at 0.
void Decrement(int32_t& count, const char* underflowLog) {
  if (count > 0) {
    --count;
    return;
  }
  LogPrintf(-1, "%s", underflowLog);
  count = 0;
}

}  // namespace

void ClassifyConnection(Socket& socket) {
  // A dual-stack listener's IPv4 calls have IPv4-mapped local addresses;
  // they compare as the IPv4 address they are.
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  uint32_t address = 0;
  if (getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    address = IpAddress::From(reinterpret_cast<sockaddr*>(&local)).V4NetworkOrder();
  }
  uint32_t dialUp = dialUpAddress.load();
  std::lock_guard<std::recursive_mutex> guard(ConnCountLock());
  if (dialUp != 0 && address == dialUp) {
    socket.SetKind(ConnectionRemote);
    ++remoteCount;
    LogPrintf(3, "Remote Connection because RAS address (%d)\n", remoteCount);
  } else {
    socket.SetKind(ConnectionLocal);
    ++localCount;
    LogPrintf(3, "Local Connection (%d)\n", localCount);
  }
}

void UncountConnection(Socket& socket) {
  std::lock_guard<std::recursive_mutex> guard(ConnCountLock());
  switch (socket.Kind()) {
    case ConnectionLocal:
      Decrement(localCount, "Local Connection Count < 0!!!!\n");
      break;
    case ConnectionRemote:
      Decrement(remoteCount, "Remote Connection Count < 0!!!!\n");
      // The dial-up line may be idle now; MainWindow decides.
      if (remoteCount == 0) PostMainWindow(WM_CLIENT_DONE, 1, 0);
      break;
    default:
      break;
  }
  socket.SetKind(ConnectionNone);
}

int32_t LocalConnectionCount() {
  std::lock_guard<std::recursive_mutex> guard(ConnCountLock());
  return localCount;
}

int32_t RemoteConnectionCount() {
  std::lock_guard<std::recursive_mutex> guard(ConnCountLock());
  return remoteCount;
}

void SetDialUpAddress(uint32_t address) { dialUpAddress.store(address); }
uint32_t DialUpAddress() { return dialUpAddress.load(); }

void SetLocalAddress(const std::string& dotted) {
  in_addr a{};
  if (!dotted.empty() && inet_aton(dotted.c_str(), &a) != 0) localAddress.store(a.s_addr);
}

uint32_t LocalAddress() { return localAddress.load(); }

uint32_t PickInterfaceAddress(const struct ifaddrs* list) {
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    // Point-to-point interfaces are dial-up links and tunnels, not the LAN.
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    return reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
  }
  return 0;
}

void DetectLocalAddress() {
  if (localAddress.load() == 0) SetLocalAddress(GetSettings()->LocalIPAddress);
  if (localAddress.load() != 0) {
    LogPrintf(3, "Aborting autodetect Local IP address - specified in configuration\n");
    return;
  }
  uint32_t found = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    found = PickInterfaceAddress(list);
    freeifaddrs(list);
  }
  if (found == 0) found = htonl(INADDR_LOOPBACK);
  char text[INET_ADDRSTRLEN] = "127.0.0.1";
  in_addr a{};
  a.s_addr = found;
  inet_ntop(AF_INET, &a, text, sizeof text);
  localAddress.store(found);
  LogPrintf(2, "Detect Local IP address - %.100s\n", text);
}

void ResetConnectionCountsForTesting() {
  std::lock_guard<std::recursive_mutex> guard(ConnCountLock());
  localCount = 0;
  remoteCount = 0;
  dialUpAddress.store(0);
  localAddress.store(0);
}

}  // namespace qelta
