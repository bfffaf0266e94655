// Socket - one blocking TCP connection or listener with line I/O and traces.
//
// POSIX sockets in blocking mode. Sends use MSG_NOSIGNAL (a peer that has
// gone away is an error result, not a SIGPIPE) and loop until every byte is
// out; the send and receive time-outs are SO_SNDTIMEO/SO_RCVTIMEO, and a
// time-out is reported as 10060 as WinSock would.
#include "net/Socket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/Settings.h"
#include "net/ConnectionCount.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

// Stands in where no usable time-out is given, since SO_RCVTIMEO and SO_SNDTIMEO take a zero time
// as no limit at all.
constexpr uint32_t kOneHourMs = 3600000;
constexpr uint32_t kCloseWaitMs = 500;
constexpr uint32_t kRetryWaitMs = 250;

// The servers ask for a backlog of 10. When a listener's accept queue is
// full, Linux drops new handshakes, and in a burst of callers (a whole
// office fetching mail at once) a client of a protocol where the server
// speaks first waits for a greeting that never comes. So take the system's
// largest; the kernel caps it at net.core.somaxconn, and there is no
// setting to get wrong.
int ListenBacklog(int32_t asked) { return asked > SOMAXCONN ? asked : SOMAXCONN; }

// The trace switches, files and size limit as of the thread's last look at
// the settings. A trace is asked for every line sent or received, so the
// snapshot is kept and taken again only when new settings were published.
struct TraceSettings {
    // Starts at a value no early generation matches; the null check on settings in TraceSnapshot
    // covers the first look in any case.
    uint64_t generation = UINT64_MAX;
    std::shared_ptr<const ServerSettings> settings;
};

// Each thread holds its own shared_ptr, so no lock is taken here. The reference stays good until
// the same thread calls this again, because that call may replace the kept pointer.
const ServerSettings& TraceSnapshot() {
    thread_local TraceSettings kept;
    // The generation is read before the settings. If new ones are published between the two calls,
    // the older number is stored and the next trace looks again, instead of keeping stale settings
    // under a new number.
    const uint64_t now = SettingsGeneration();
    if (kept.generation != now || !kept.settings) {
        kept.settings = GetSettings();
        kept.generation = now;
    }
    return *kept.settings;
}

// The trace file and switch of a trace kind; false for kinds without one.
bool TraceTarget(const ServerSettings& s, int32_t kind, const std::string*& path, bool& server) {
  // path and server are set only on the way to returning true. server decides whether Trace puts
  // the session number in front of the entry.
  switch (kind) {
    case TracePop3Client:
      if (!s.LogPop3Client) return false;
      path = &GetLogPaths().Pop3Client;
      server = false;
      return true;
    case TracePop3Server:
      if (!s.LogPop3Server) return false;
      path = &GetLogPaths().Pop3Server;
      server = true;
      return true;
    case TraceSmtpClient:
      if (!s.LogSmtpClient) return false;
      path = &GetLogPaths().SmtpClient;
      server = false;
      return true;
    case TraceSmtpServer:
      if (!s.LogSmtpServer) return false;
      path = &GetLogPaths().SmtpServer;
      server = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

Socket::Socket() { std::memset(smallBuffer_, 0, sizeof smallBuffer_); }

Socket::~Socket() {
  // Close sends the end of the connection and pauses, so destroying an open socket takes about
  // half a second. The EndTls after it also covers a socket whose handle is already gone.
  if (handle_ >= 0) Close();
  EndTls(false);
}

// Takes over an open descriptor, which the new Socket then closes. If getpeername fails, the peer
// address and port stay unset and the socket is still returned.
std::unique_ptr<Socket> Socket::Adopt(int handle, int32_t timeoutSeconds) {
  auto s = std::make_unique<Socket>();
  s->handle_ = handle;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    s->peer_ = IpAddress::From(reinterpret_cast<sockaddr*>(&peer));
    s->address_ = s->peer_.V4NetworkOrder();
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
      s->port_ = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);  // same place in both
    }
  }
  s->SetTimeouts(timeoutSeconds);
  return s;
}

void Socket::SetErrorFromErrno(bool timedOutIsTimeout) {
  // errno is copied first, because later calls may change it.
  int err = errno;
  // SO_RCVTIMEO/SO_SNDTIMEO expiry shows as EAGAIN; WinSock calls it 10060.
  if (timedOutIsTimeout && (err == EAGAIN || err == EWOULDBLOCK)) {
    lastError_ = kWsaEtimedout;
  } else {
    lastError_ = SocketErrnoToError(err);
  }
  SetLastError(lastError_);
}

bool Socket::OpenHandle(int family) {
  // Family 0 means the family already in use, or IPv4 when none has been chosen yet. Create relies
  // on this: it sets family_ to 0 and so gets an IPv4 socket.
  if (family == 0) family = family_ == 0 ? AF_INET : family_;
  handle_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    SetErrorFromErrno(false);
    return false;
  }
  family_ = family;
  return true;
}

namespace {

// An IPv6 socket for a listener: dual-stack takes IPv4 callers as well.
int OpenListener6(const IpAddress& local, bool dualStack, uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int v6only = dualStack ? 0 : 1;
  int one = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  // Only a fixed port needs the reuse option; with port 0 the kernel picks a free one.
  if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  // Without an IPv6 address the zeroed field stays, which is the wildcard address for every
  // interface.
  if (local.IsV6()) std::memcpy(addr.sin6_addr.s6_addr, local.bytes.data(), 16);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and BindListener decides on its IPv4 fallback from the bind
    // error.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Gives the port in host order, or 0 when the socket's name cannot be read. It turns a bind to
// port 0 into the real port number.
uint16_t BoundPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);  // same place for IPv6
}

}  // namespace

bool Socket::BindListener(uint16_t port, uint32_t ipv4, const std::string& address) {
  IpAddress local;
  if (!address.empty()) {
    if (!IpAddress::Parse(address, local)) {
      lastError_ = kWsaEinval;
      SetLastError(lastError_);
      return false;
    }
    if (local.IsV4()) return Bind(port, local.V4NetworkOrder());
  } else if (ipv4 != 0) {
    return Bind(port, ipv4);
  }
  const bool dual = address.empty();
  const int fd = OpenListener6(local, dual, port);
  // Nothing may come between OpenListener6 and this check that could change errno, since both the
  // fallback and the reported error read it.
  if (fd < 0) {
    // No IPv6 on this machine: every interface is then every IPv4 one.
    if (dual && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) return Bind(port, 0);
    SetErrorFromErrno(false);
    return false;
  }
  // The IPv4 socket from Create is dropped only now that its replacement is bound. A plain close
  // will do, as it never carried a connection.
  if (handle_ >= 0) ::close(handle_);
  handle_ = fd;
  family_ = AF_INET6;
  address_ = 0;
  peer_ = local;
  port_ = BoundPort(fd);
  bound_ = true;
  // bindIp6_, dualStack_ and bindPort_ are what Relisten needs to build the same listener again.
  // bindPort_ holds the real port, even when 0 was asked for.
  bindIp6_ = local;
  dualStack_ = dual;
  bindPort_ = port_;
  lastError_ = 0;
  return true;
}

// Brings the object back to its starting state so it can be used again, then opens an IPv4 socket.
// Connect, ConnectTo and BindListener swap that socket if they need the other family.
bool Socket::Create(int32_t timeoutSeconds, bool useSocks) {
  if (handle_ >= 0) Close();
  useSocks_ = useSocks ? 1 : 0;
  timeout_ = timeoutSeconds;
  buffered_ = 0;
  readPosition_ = 0;
  lastTerminator_ = 0;
  connectionKind_ = ConnectionNone;
  bound_ = false;
  family_ = 0;
  dualStack_ = false;
  peer_ = IpAddress{};
  EndTls(false);
  tlsFailed_ = false;
  tlsReason_.clear();
  {
    // StopListener and Accept read and write stopped_ under this mutex, so clearing it takes the
    // lock too.
    std::lock_guard<std::mutex> guard(listenerMutex_);
    stopped_ = false;
  }
  if (!OpenHandle()) return false;
  lastError_ = 0;
  return true;
}

// port is in host order, while localAddress is already in network order; 0 means every IPv4
// interface.
bool Socket::Bind(uint16_t port, uint32_t localAddress) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = localAddress;
  address_ = localAddress;
  port_ = port;
  if (port != 0) {
    // A restarted server must not wait for old connections in TIME_WAIT.
    int one = 1;
    setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    SetErrorFromErrno(false);
    return false;
  }
  // Port 0 binds some free port; remember which, for a later re-listen.
  socklen_t len = sizeof addr;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  port_ = port;
  bound_ = true;
  // Kept for Relisten and for ConnectDirect, which both have to bind a fresh socket the same way.
  bindAddress_ = localAddress;
  bindPort_ = port;
  lastError_ = 0;
  return true;
}

bool Socket::Listen(int32_t backlog) {
  connectionKind_ = ConnectionNone;
  if (::listen(handle_, ListenBacklog(backlog)) != 0) {
    SetErrorFromErrno(false);
    return false;
  }
  lastError_ = 0;
  return true;
}

// Blocks until a call comes or the listener stops. The mutex is not held during accept4, so
// StopListener can get in; accepting_ tells it that a thread is still using the handle. A stop
// gives null with kWsaEintr, other failures give null with their own error.
std::unique_ptr<Socket> Socket::Accept() {
  sockaddr_storage peer{};
  int fd = -1;
  bool recovered = false;
  for (;;) {
    int listenFd;
    {
      std::lock_guard<std::mutex> guard(listenerMutex_);
      if (stopped_ || handle_ < 0) {
        lastError_ = kWsaEintr;
        return nullptr;
      }
      // The handle is copied and the count raised under one lock. Otherwise StopListener could
      // close the handle in between and this thread would wait on a number that now belongs to
      // something else.
      listenFd = handle_;
      ++accepting_;
    }
    // accept4 overwrites the length with the real one, so it is set anew for each round.
    socklen_t len = sizeof peer;
    do {
      fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Saved before the mutex is taken, because errno decides below whether the listener is
    // revived.
    int err = errno;
    bool stopped;
    {
      std::lock_guard<std::mutex> guard(listenerMutex_);
      --accepting_;
      stopped = stopped_;
      // StopListener leaves the handle open while threads are waiting, and the last one out closes
      // it. With two waiting, the first lowers the count to 1 and leaves it, the second reaches 0
      // and closes.
      if (stopped && accepting_ == 0 && handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
      }
    }
    if (stopped) {
      // shutdown() makes accept fail with EINVAL on Linux; that must read
      // as the stop it is, never as a listener to be revived.
      if (fd >= 0) ::close(fd);
      lastError_ = kWsaEintr;
      return nullptr;
    }
    if (fd >= 0) break;
    errno = err;
    SetErrorFromErrno(false);
    // Only EINVAL, the sign of a socket that no longer listens, is worth a new listener, and only
    // once per call. A second EINVAL goes back to the caller instead of looping.
    if (lastError_ != kWsaEinval || recovered) return nullptr;
    LogPrintf(0, "Socket Accept Error - Attempting recovery!!!\n");
    recovered = true;
    std::lock_guard<std::mutex> guard(listenerMutex_);
    // A stop may have come since the lock was released, and a stopped listener must not be built
    // again. The lock is then held through Relisten, so a stop has to wait for it.
    if (stopped_ || handle_ < 0) {
      lastError_ = kWsaEintr;
      return nullptr;
    }
    if (!Relisten()) return nullptr;
  }
  auto conn = std::make_unique<Socket>();
  conn->handle_ = fd;
  conn->family_ = family_;
  conn->peer_ = IpAddress::From(reinterpret_cast<sockaddr*>(&peer));
  conn->address_ = conn->peer_.V4NetworkOrder();
  conn->port_ = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);  // same place for IPv6
  // The call inherits the time-out given to the listener's Create.
  conn->SetTimeouts(timeout_);
  // Replies on accepted calls are held back and sent together; Fill releases them before it waits
  // for the peer.
  conn->SetGatherReplies(true);
  ClassifyConnection(*conn);
  lastError_ = 0;
  return conn;
}

// Called with listenerMutex_ held. It uses the values kept by the bind, so a listener first bound
// to port 0 comes back on the port its clients already know.
bool Socket::Relisten() {
  // A Linux socket that has lost its listening state has lost its port too:
  // listen() alone would quietly move it to a random one. A fresh socket
  // bound as before takes over the same handle number.
  if (family_ == AF_INET6) {
    const int fresh6 = OpenListener6(bindIp6_, dualStack_, bindPort_);
    // dup2 comes last, so handle_ is replaced only by a socket that is already bound and
    // listening; if an earlier step fails, the old one stays in place.
    const bool ok6 = fresh6 >= 0 && ::listen(fresh6, ListenBacklog(10)) == 0 &&
                     ::dup2(fresh6, handle_) >= 0;
    if (!ok6) SetErrorFromErrno(false);
    // After dup2 the handle number refers to the same socket, so closing the extra descriptor does
    // not end the listener.
    if (fresh6 >= 0) ::close(fresh6);
    return ok6;
  }
  int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) {
    SetErrorFromErrno(false);
    return false;
  }
  int one = 1;
  setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(bindPort_);
  addr.sin_addr.s_addr = bindAddress_;
  bool ok = ::bind(fresh, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fresh, ListenBacklog(10)) == 0 &&
            ::dup2(fresh, handle_) >= 0;
  if (!ok) SetErrorFromErrno(false);
  ::close(fresh);
  return ok;
}

// Tries an address literal first, then digits and dots, and only then the resolver. Each distinct
// address found is tried in the resolver's order until one connects, and the last failure is the
// error that stays.
bool Socket::ConnectByName(const std::string& host, uint16_t port) {
  IpAddress literal;
  if (IpAddress::Parse(host, literal)) return ConnectTo(literal, port);
  if (!host.empty() && host[0] >= '0' && host[0] <= '9' &&
      host.find_first_not_of("0123456789.") == std::string::npos) {
    // Digits and dots are an IPv4 address in any form inet_aton takes
    // ("127.1" as well), never a name to look up.
    in_addr a{};
    if (inet_aton(host.c_str(), &a) == 0) {
      lastError_ = kWsaEinval;
      SetLastError(lastError_);
      return false;
    }
    return Connect(a.s_addr, port);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    // A lookup that succeeds but brings no entry has no resolver code to translate, so it gets the
    // no-data error.
    lastError_ = rc != 0 ? ResolverErrorToError(rc, errno) : kWsaNoData;
    SetLastError(lastError_);
    return false;
  }
  std::vector<IpAddress> targets;
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    const IpAddress a = IpAddress::From(ai->ai_addr);
    // Drops entries of an unknown family and repeats, so a dead address does not use up its retry
    // time twice.
    if (a.family != 0 && std::find(targets.begin(), targets.end(), a) == targets.end()) targets.push_back(a);
  }
  freeaddrinfo(result);
  bool ok = false;
  for (size_t i = 0; i < targets.size() && !ok; ++i) {
    // Each address gets the full ConnectRetryTime of its own, so a host with several dead
    // addresses can take a multiple of it.
    ok = ConnectTo(targets[i], port);
    if (!ok && i + 1 < targets.size()) {
      LogPrintf(1, "Connection to %.100s (%.60s) failed - %.100s - trying its next address\n",
                host.c_str(), targets[i].Text().c_str(), LastErrorText().c_str());
    }
  }
  return ok;
}

// Both address families come through here. IPv4 goes on to Connect, which handles SOCKS; IPv6
// always connects directly.
bool Socket::ConnectTo(const IpAddress& target, uint16_t port) {
  if (target.IsV4()) return Connect(target.V4NetworkOrder(), port);
  if (useSocks_ && port != uint16_t(GetSettings()->SOCKSServerPort)) {
    // SOCKS version 4 carries IPv4 addresses only.
    lastError_ = kWsaEafnosupport;
    SetLastError(lastError_);
    return false;
  }
  // A socket's family is fixed when it is made. With handle_ at -1, ConnectDirect opens a new one
  // from family_, which is why family_ is set before that call.
  if (handle_ >= 0 && family_ != AF_INET6) {
    ::close(handle_);
    handle_ = -1;
  }
  family_ = AF_INET6;
  peer_ = target;
  address_ = 0;
  port_ = port;
  if (!ConnectDirect()) return false;
  ClassifyConnection(*this);
  return true;
}

bool Socket::Connect(uint32_t address, uint16_t port) {
  if (handle_ >= 0 && family_ == AF_INET6) {
    ::close(handle_);
    handle_ = -1;
  }
  family_ = AF_INET;
  address_ = address;
  peer_ = IpAddress::V4(address);
  port_ = port;
  std::shared_ptr<const ServerSettings> s = GetSettings();
  // The proxy itself is reached through this same method, by way of ConnectSocks and
  // ConnectByName. Leaving its port out of the test makes that inner call direct; without it the
  // two would call each other without end.
  if (useSocks_ && port != uint16_t(s->SOCKSServerPort)) return ConnectSocks(address, port);
  if (!ConnectDirect()) return false;
  ClassifyConnection(*this);
  return true;
}

// Connects to peer_ or address_ and port_, which the caller has set, and retries until
// ConnectRetryTime has passed. The time is checked after an attempt, so at least one is always
// made. With a retry time of 0 and an instant refusal, 0 > 0 is false, so a second attempt follows
// after 250 ms.
bool Socket::ConnectDirect() {
  Clock& clock = GetClock();
  uint32_t retryMs = GetSettings()->ConnectRetryTime * 1000u;
  uint32_t start = clock.TickCount();
  for (;;) {
    if (handle_ < 0) {
      // A failed connect leaves a POSIX socket unusable; retry on a fresh one.
      if (!OpenHandle()) return false;
      // The fresh socket has lost the local address of the first one, so an earlier Bind is
      // repeated for it.
      if (bound_ && family_ == AF_INET) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(bindPort_);
        local.sin_addr.s_addr = bindAddress_;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
    }
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    (family_ == AF_INET6 ? peer_ : IpAddress::V4(address_)).ToSockaddr(port_, target, targetLength);
    int rc;
    do {
      rc = ::connect(handle_, reinterpret_cast<sockaddr*>(&target), targetLength);
    } while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    if (ok) {
      // Time-outs belong to the descriptor, and a retry has made a new one, so they are set on the
      // socket that finally connected.
      SetTimeouts(timeout_);
      lastError_ = 0;
    } else {
      SetErrorFromErrno(false);
    }
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps past zero.
    if (uint32_t(clock.TickCount() - start) > retryMs || ok) return ok;
    if (family_ == AF_INET6) {
      LogPrintf(1, "Retrying connection to %.60s\n", peer_.Text().c_str());
    } else {
      LogPrintf(1, "Retrying connection to %08x\n", address_);
    }
    ::close(handle_);
    handle_ = -1;
    clock.SleepMs(kRetryWaitMs);
  }
}

// Connects to the proxy, then asks it in SOCKS version 4 to connect on to target, which is in
// network order. On success the socket carries the target's traffic as if connected directly.
bool Socket::ConnectSocks(uint32_t target, uint16_t port) {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  if (!ConnectByName(s->SOCKSServerName, uint16_t(s->SOCKSServerPort))) {
    LogPrintf(1, "Error connecting to SOCKS Server - %.100s\n", LastErrorText().c_str());
    return false;
  }
  // Connecting to the proxy left its address and port here; from now on the fields name the real
  // target.
  address_ = target;
  port_ = port;
  std::string request;
  request.push_back(char(4));
  request.push_back(char(1));
  // The port goes out high byte first: 8080 becomes 31 and 144, as 31 * 256 + 144 = 8080.
  request.push_back(char(port >> 8));
  request.push_back(char(port & 0xff));
  request.append(reinterpret_cast<const char*>(&target), 4);  // already network order
  // The user id is cut to 127 characters, and the zero byte after it marks its end for the proxy.
  request.append(s->SOCKSServerUserId.substr(0, 127));
  request.push_back('\0');
  if (!SendBytes(request.data(), request.size())) {
    LogPrintf(1, "Error sending SOCKS Command - %.100s\n", LastErrorText().c_str());
    return false;
  }
  uint8_t reply[8];
  // Exactly eight bytes are taken. Anything the target sent right behind them stays in the receive
  // buffer for the next read.
  if (!ReadBytes(reply, sizeof reply)) {
    LogPrintf(1, "Error receiving SOCKS Result - %.100s\n", LastErrorText().c_str());
    return false;
  }
  if (reply[0] != 0 && reply[0] != 4) {
    lastError_ = ErrSocksVersion;
    LogPrintf(1, "Bad SOCKS Result Version - %d\n", int(reply[0]));
    return false;
  }
  // 90 is the version 4 code for a granted request; every other code is a refusal.
  if (reply[1] != 90) {
    lastError_ = ErrSocksResult;
    LogPrintf(1, "Bad SOCKS Return Code - %d\n", int(reply[1]));
    return false;
  }
  lastError_ = 0;
  return true;
}

void Socket::Trace(int32_t traceKind, int32_t session, char direction, std::string_view text) {
  if (traceKind == TraceNone) return;
  const ServerSettings& s = TraceSnapshot();
  const std::string* path = nullptr;
  bool server = false;
  if (!TraceTarget(s, traceKind, path, server)) return;
  std::string entry;
  if (server) {
    char prefix[16];
    // Server entries start with the session as eight hex digits, so session 26 sending "+OK" is
    // written as "0000001a>+OK". This tells the mixed lines of parallel sessions apart.
    std::snprintf(prefix, sizeof prefix, "%08x", uint32_t(session));
    entry = prefix;
  }
  entry.push_back(direction);
  entry.append(text);
  entry.push_back('\n');
  LogTrace(*path, entry.c_str(), s.MaxConnectLogSize);
}

bool Socket::SendText(std::string_view text, int32_t traceKind, int32_t session) {
  // Traced before sending, so the line is in the log even when the send fails.
  Trace(traceKind, session, '>', text);
  return SendBytes(text.data(), text.size());
}

bool Socket::SendBytes(const void* bytes, size_t length) {
  lastTerminator_ = 0;
  // Corks the connection at the first send after a read, so that several small replies share
  // packets. Fill takes the cork off.
  if (gatherReplies_ && !corked_) SetCork(true);
  const char* p = static_cast<const char*>(bytes);
  // A connection whose TLS has failed also goes this way, so its data never reaches the plain send
  // below.
  if (ssl_ != nullptr || tlsFailed_) return TlsSend(p, length);
  while (length > 0) {
    ssize_t n = ::send(handle_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The send time-out counts for each send call, not for the whole text, so a slow peer that
      // keeps taking bytes is not cut off.
      SetErrorFromErrno(true);
      return false;
    }
    if (n == 0) {
      lastError_ = kWsaEtimedout;
      return false;
    }
    p += n;
    length -= size_t(n);
  }
  lastError_ = 0;
  return true;
}

// Sets one end time for all reads that follow, unlike the receive time-out, which starts again
// with each recv. 0 removes it.
void Socket::SetReadDeadline(uint32_t ms) {
  deadlineSet_ = ms != 0;
  deadlineTick_ = GetClock().TickCount() + ms;
}

// Takes the deadline only when none is set, so an inner exchange neither extends nor clears an
// outer one. With no positive time-out there is nothing to own.
Socket::ExchangeDeadline::ExchangeDeadline(Socket& socket)
    : socket_(socket), own_(!socket.deadlineSet_ && socket.timeout_ > 0) {
  if (own_) socket_.SetReadDeadline(uint32_t(socket_.timeout_) * 1000u);
}

Socket::ExchangeDeadline::~ExchangeDeadline() {
  if (own_) socket_.deadlineSet_ = false;
}

uint32_t Socket::TimeoutMs() const {
  const uint32_t ms = uint32_t(timeout_) * 1000u;
  // The product can wrap to 0, for example at 536870912 seconds, and 0 must not be taken as a time
  // limit.
  return timeout_ <= 0 || ms == 0 ? kOneHourMs : ms;
}

uint32_t Socket::ReadUntil() const {
  const uint32_t now = GetClock().TickCount();
  const uint32_t until = now + TimeoutMs();
  // Returns the earlier of the two ticks. The signed difference survives a wrap: deadline 0x10
  // against until 0xfffffff0 gives +32, so until is rightly the earlier.
  if (deadlineSet_ && int32_t(deadlineTick_ - until) < 0) return deadlineTick_;
  return until;
}

bool Socket::WaitReady(short events, uint32_t untilTick) {
  for (;;) {
    // Worked out again on each round, so interrupted polls do not stretch the wait. Once the tick
    // has passed the answer is false, even if data is there.
    const int32_t left = int32_t(untilTick - GetClock().TickCount());
    if (left <= 0) return false;
    pollfd p{handle_, events, 0};
    const int r = ::poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the error
  }
}

void Socket::PushGathered() {
  if (corked_) SetCork(false);
}

void Socket::SetGatherReplies(bool on) {
  gatherReplies_ = on;
  if (!on) PushGathered();
}

// Waits for data until the deadline; false when it passed first.
bool Socket::WaitReadable() { return TlsPending() || WaitReady(POLLIN, deadlineTick_); }

// Replaces the whole buffer, so it may be called only when everything in it has been read.
bool Socket::Fill() {
  readPosition_ = 0;
  buffered_ = 0;
  // Must come before the wait: the peer may be waiting for the very replies that are still held
  // back.
  PushGathered();
  // Data already held by the TLS layer counts as readable, since poll sees only the socket and
  // would wait for bytes that have already arrived.
  if (deadlineSet_ && !WaitReadable()) {
    lastError_ = kWsaEtimedout;
    LogPrintf(0, "Socket Error during Socket::GetByte - %.100s (addr:%.100s)\n",
              ErrorText(lastError_).c_str(), PeerText().c_str());
    return false;
  }
  long n = ReceiveSome(buffer_, capacity_);
  // 0 means the peer has closed its side. It gets its own error and a quieter log level than a
  // real failure.
  if (n == 0) {
    lastError_ = ErrNoMoreData;
    LogPrintf(2, "No more data during Socket::GetByte (addr:%.100s)\n", PeerText().c_str());
    return false;
  }
  if (n < 0) {
    LogPrintf(0, "Socket Error during Socket::GetByte - %.100s (addr:%.100s)\n",
              ErrorText(lastError_).c_str(), PeerText().c_str());
    return false;
  }
  buffered_ = uint32_t(n);
  return true;
}

bool Socket::GetByte(uint8_t& out) {
  if (uint32_t(readPosition_) == buffered_ && !Fill()) return false;
  out = buffer_[readPosition_++];
  lastError_ = 0;
  return true;
}

// Shows the unread bytes without using them up; Take does that. The pointer is good only until the
// next refill or change of buffer.
bool Socket::Buffered(const uint8_t*& data, size_t& size) {
  if (uint32_t(readPosition_) == buffered_ && !Fill()) {
    data = nullptr;
    size = 0;
    return false;
  }
  data = buffer_ + readPosition_;
  size = buffered_ - uint32_t(readPosition_);
  lastError_ = 0;
  return true;
}

size_t Socket::Unread() const {
  // TLS data still pending counts as one byte, so the result tells whether something is left but
  // is not an exact size.
  return buffered_ - uint32_t(readPosition_) + (TlsPending() ? 1 : 0);
}

void Socket::Take(size_t count) {
  const size_t left = buffered_ - uint32_t(readPosition_);
  readPosition_ += int32_t(count < left ? count : left);
}

void Socket::SetLargeReceiveBuffer(bool on) {
  const size_t left = buffered_ - uint32_t(readPosition_);
  if (on) {
    // The large buffer is already in use, and making another would lose the bytes in it.
    if (largeBuffer_) return;
    largeBuffer_ = std::make_unique<uint8_t[]>(kLargeReceiveBufferSize);
    std::memcpy(largeBuffer_.get(), buffer_ + readPosition_, left);
    buffer_ = largeBuffer_.get();
    capacity_ = kLargeReceiveBufferSize;
  } else {
    // Bytes already received (the next commands) must not be lost.
    if (!largeBuffer_ || left > kReceiveBufferSize) return;
    std::memmove(smallBuffer_, buffer_ + readPosition_, left);
    buffer_ = smallBuffer_;
    capacity_ = kReceiveBufferSize;
    largeBuffer_.reset();
  }
  readPosition_ = 0;
  buffered_ = uint32_t(left);
}

// Uses up buffered bytes first and refills as needed. For 8 bytes with 5 buffered it copies 5,
// refills and copies 3. On failure the bytes copied so far are gone from the buffer.
bool Socket::ReadBytes(void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!Buffered(data, size)) return false;
    const size_t n = size < count ? size : count;
    std::memcpy(p, data, n);
    Take(n);
    p += n;
    count -= n;
  }
  return true;
}

bool Socket::RecvLine(std::string& line, int32_t traceKind, int32_t session, bool echo, int32_t mode) {
  line.clear();
  // One deadline covers the whole line, so a peer sending a byte now and then cannot restart the
  // time-out with each of them.
  ExchangeDeadline deadline(*this);
  uint8_t swallowed = 0;
  for (;;) {
    uint8_t c;
    if (!GetByte(c)) return false;
    if (echo) {
      if (c == 8) {
        if (!line.empty()) {
          line.pop_back();
          // Steps back, overwrites the character with a blank and steps back again, which erases
          // it on the caller's terminal.
          if (mode != EchoNone) SendText("\b \b", TraceNone, session);
        } else {
          SendText("\a", TraceNone, session);
        }
      } else if (c == '\r' || c == '\n') {
        if (mode != EchoNone) SendText("\r\n", TraceNone, session);
      } else if (mode != EchoNone) {
        if (mode == EchoMask) {
          SendText("*", TraceNone, session);
        } else {
          char one[1] = {char(c)};
          SendText(std::string_view(one, 1), TraceNone, session);
        }
      }
    }
    if (c == '\r' || c == '\n') {
      if (!line.empty()) {
        // Set after the echo, because every send puts the field back to 0.
        lastTerminator_ = c;
        break;
      }
      // Tells the second half of a line end from a blank line. "A\r\n\r\nB\r\n" gives "A" at the
      // first CR; the next call swallows the LF, and the CR after it returns an empty line; the
      // third call swallows that line's LF and returns "B".
      if (c == lastTerminator_ || (c == '\r' && swallowed == '\n') || (c == '\n' && swallowed == '\r')) break;
      swallowed = c;
      continue;
    }
    // Without echo a backspace is an ordinary character and stays in the line.
    if (echo && c == 8) continue;
    // The rest of the long line stays unread, so the next read would start in the middle of it.
    if (line.size() >= kMaxLineLength) {
      lastError_ = kWsaEmsgsize;
      LogPrintf(1, "Line too long during Socket::RecvLine (addr:%.100s)\n", PeerText().c_str());
      return false;
    }
    line.push_back(char(c));
  }
  Trace(traceKind, session, '<', line);
  return true;
}

void Socket::SetTimeouts(int32_t seconds) {
  // Kept even without a handle, as ConnectDirect applies it after connecting and Accept passes it
  // on to new calls.
  timeout_ = seconds;
  uint32_t ms = uint32_t(seconds) * 1000u;
  if (seconds <= 0 || ms == 0) ms = kOneHourMs;
  if (handle_ < 0) return;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void Socket::SetCork(bool on) {
  corked_ = on;
  if (handle_ < 0) return;
  int value = on ? 1 : 0;
  // Not a TCP socket (a test's socket pair): nothing to gather.
  setsockopt(handle_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool Socket::SetLinger(int32_t seconds) {
  linger l{};
  l.l_onoff = 1;
  // With 0 seconds, close drops unsent data and resets the connection; with more, close may block
  // that long while the data goes out.
  l.l_linger = seconds;
  if (setsockopt(handle_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    SetErrorFromErrno(false);
    return false;
  }
  lastError_ = 0;
  return true;
}

void Socket::Close() {
  if (handle_ >= 0) {
    // TLS has to say its goodbye while the socket can still send, so this comes before the write
    // side is shut.
    EndTls(true);
    ::shutdown(handle_, SHUT_WR);
    // Gives the peer time to receive the last reply and the end of the stream before the handle
    // goes away.
    GetClock().SleepMs(kCloseWaitMs);
    if (::close(handle_) != 0) {
      SetErrorFromErrno(false);
    } else {
      lastError_ = 0;
    }
    handle_ = -1;
    // Done only when a handle was open, so a second Close does not take the connection off the
    // count again.
    UncountConnection(*this);
  }
  handle_ = -1;
  lastTerminator_ = 0;
}

void Socket::StopListener() {
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (stopped_) return;
  // Set even when no handle is open, so that a later Accept returns at once.
  stopped_ = true;
  if (handle_ < 0) return;
  ::shutdown(handle_, SHUT_RDWR);
  // The acceptor that is woken closes the handle on its way out.
  if (accepting_ == 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

void Socket::Interrupt() {
  // Only shuts the connection down: the blocked read or send returns, and the handle stays open
  // for its owner to close, so its number cannot be reused under that thread.
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

std::string Socket::PeerText() const {
  if (peer_.IsV6()) return peer_.Text();
  // address_ is in network order, so its bytes in memory are already in the order they are
  // written.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address_);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string Socket::LastErrorText() const {
  std::string text = ErrorText(lastError_);
  // Only the TLS errors get the reason added, so an old handshake text does not turn up behind
  // some other failure.
  if ((lastError_ == ErrTlsHandshake || lastError_ == ErrTlsNotVerified) && !tlsReason_.empty())
    text += " - " + tlsReason_;
  return text;
}

// Returns the bytes read, 0 at the end of the stream, or a negative number with lastError_ set.
long Socket::ReceiveSome(uint8_t* into, size_t size) {
  if (ssl_ != nullptr || tlsFailed_) return TlsReceive(into, size);
  ssize_t n;
  do {
    n = ::recv(handle_, into, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) SetErrorFromErrno(true);
  return long(n);
}

}  // namespace qelta
