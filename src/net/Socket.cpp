// Socket - one blocking TCP connection or listener with line I/O and traces.
//
// POSIX sockets in blocking mode. Sends use MSG_NOSIGNAL (a peer that has
// gone away is an error result, not a SIGPIPE) and loop until every byte is
// out; the send and receive time-outs are SO_SNDTIMEO/SO_RCVTIMEO, and a
// time-out is reported as 10060 as WinSock would.
#include "net/Socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/Settings.h"
#include "net/ConnectionCount.h"
#include "net/Tls.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr uint32_t kOneHourMs = 3600000;
constexpr uint32_t kCloseWaitMs = 500;
constexpr uint32_t kRetryWaitMs = 250;

constexpr char kLogTlsFailed[] = "TLS handshake with %.100s failed - %.300s\n";
constexpr char kLogTlsUnverified[] =
    "Warning: certificate of %.100s (%.100s) not verified - verification is off for this entry\n";
constexpr char kLogTlsStarted[] = "TLS started with %.100s (%.50s, %.100s)\n";
constexpr char kReasonClosed[] = "connection closed during the TLS handshake";
constexpr char kReasonCaFile[] = "CA file not usable";

// OpenSSL writes with write(), which raises SIGPIPE on a connection the peer
// has closed. For the length of a TLS call the signal is held back and one
// raised meanwhile is taken away again, so a closed peer is an error result
// as it is for the bare socket's MSG_NOSIGNAL sends.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    int saved = errno;
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

bool IsDottedAddress(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The servers ask for a backlog of 10. When a listener's accept queue is
// full, Linux drops new handshakes, and in a burst of callers (a whole
// office fetching mail at once) a client of a protocol where the server
// speaks first waits for a greeting that never comes. So take the system's
// largest; the kernel caps it at net.core.somaxconn, and there is no
// setting to get wrong.
int ListenBacklog(int32_t asked) { return asked > SOMAXCONN ? asked : SOMAXCONN; }

// The trace file and switch of a trace kind; false for kinds without one.
bool TraceTarget(int32_t kind, std::string& path, bool& server) {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  const LogPaths& paths = GetLogPaths();
  switch (kind) {
    case TracePop3Client:
      if (!s->LogPop3Client) return false;
      path = paths.Pop3Client;
      server = false;
      return true;
    case TracePop3Server:
      if (!s->LogPop3Server) return false;
      path = paths.Pop3Server;
      server = true;
      return true;
    case TraceSmtpClient:
      if (!s->LogSmtpClient) return false;
      path = paths.SmtpClient;
      server = false;
      return true;
    case TraceSmtpServer:
      if (!s->LogSmtpServer) return false;
      path = paths.SmtpServer;
      server = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

Socket::Socket() { std::memset(buffer_, 0, sizeof buffer_); }

Socket::~Socket() {
  if (handle_ >= 0) Close();
  EndTls();
}

std::unique_ptr<Socket> Socket::Adopt(int handle, int32_t timeoutSeconds) {
  auto s = std::make_unique<Socket>();
  s->handle_ = handle;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    s->address_ = peer.sin_addr.s_addr;
    s->port_ = ntohs(peer.sin_port);
  }
  s->SetTimeouts(timeoutSeconds);
  return s;
}

void Socket::SetErrorFromErrno(bool timedOutIsTimeout) {
  int err = errno;
  // SO_RCVTIMEO/SO_SNDTIMEO expiry shows as EAGAIN; WinSock calls it 10060.
  if (timedOutIsTimeout && (err == EAGAIN || err == EWOULDBLOCK)) {
    lastError_ = kWsaEtimedout;
  } else {
    lastError_ = SocketErrnoToError(err);
  }
  SetLastError(lastError_);
}

bool Socket::OpenHandle() {
  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    SetErrorFromErrno(false);
    return false;
  }
  return true;
}

bool Socket::Create(int32_t timeoutSeconds, bool useSocks) {
  if (handle_ >= 0) Close();
  useSocks_ = useSocks ? 1 : 0;
  timeout_ = timeoutSeconds;
  buffered_ = 0;
  readPosition_ = 0;
  lastTerminator_ = 0;
  connectionKind_ = ConnectionNone;
  bound_ = false;
  EndTls();
  tlsFailed_ = false;
  tlsReason_.clear();
  {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    stopped_ = false;
  }
  if (!OpenHandle()) return false;
  lastError_ = 0;
  return true;
}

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
  bound_ = true;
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

std::unique_ptr<Socket> Socket::Accept() {
  sockaddr_in peer{};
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
      listenFd = handle_;
      ++accepting_;
    }
    socklen_t len = sizeof peer;
    do {
      fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int err = errno;
    bool stopped;
    {
      std::lock_guard<std::mutex> guard(listenerMutex_);
      --accepting_;
      stopped = stopped_;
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
    if (lastError_ != kWsaEinval || recovered) return nullptr;
    LogPrintf(0, "Socket Accept Error - Attempting recovery!!!\n");
    recovered = true;
    std::lock_guard<std::mutex> guard(listenerMutex_);
    if (stopped_ || handle_ < 0) {
      lastError_ = kWsaEintr;
      return nullptr;
    }
    if (!Relisten()) return nullptr;
  }
  auto conn = std::make_unique<Socket>();
  conn->handle_ = fd;
  conn->address_ = peer.sin_addr.s_addr;
  conn->port_ = ntohs(peer.sin_port);
  conn->SetTimeouts(timeout_);
  ClassifyConnection(*conn);
  lastError_ = 0;
  return conn;
}

bool Socket::Relisten() {
  // A Linux socket that has lost its listening state has lost its port too:
  // listen() alone would quietly move it to a random one. A fresh socket
  // bound as before takes over the same handle number.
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

bool Socket::ConnectByName(const std::string& host, uint16_t port) {
  uint32_t address = 0;
  if (!host.empty() && host[0] >= '0' && host[0] <= '9') {
    in_addr a{};
    if (inet_aton(host.c_str(), &a) == 0) {
      lastError_ = kWsaEinval;
      SetLastError(lastError_);
      return false;
    }
    address = a.s_addr;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
      lastError_ = rc != 0 ? ResolverErrorToError(rc, errno) : kWsaNoData;
      SetLastError(lastError_);
      return false;
    }
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
  }
  return Connect(address, port);
}

bool Socket::Connect(uint32_t address, uint16_t port) {
  address_ = address;
  port_ = port;
  std::shared_ptr<const ServerSettings> s = GetSettings();
  if (useSocks_ && port != uint16_t(s->SOCKSServerPort)) return ConnectSocks(address, port);
  if (!ConnectDirect()) return false;
  ClassifyConnection(*this);
  return true;
}

bool Socket::ConnectDirect() {
  Clock& clock = GetClock();
  uint32_t retryMs = GetSettings()->ConnectRetryTime * 1000u;
  uint32_t start = clock.TickCount();
  for (;;) {
    if (handle_ < 0) {
      // A failed connect leaves a POSIX socket unusable; retry on a fresh one.
      if (!OpenHandle()) return false;
      if (bound_) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(bindPort_);
        local.sin_addr.s_addr = bindAddress_;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port_);
    target.sin_addr.s_addr = address_;
    int rc;
    do {
      rc = ::connect(handle_, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    if (ok) {
      SetTimeouts(timeout_);
      lastError_ = 0;
    } else {
      SetErrorFromErrno(false);
    }
    if (uint32_t(clock.TickCount() - start) > retryMs || ok) return ok;
    LogPrintf(1, "Retrying connection to %08x\n", address_);
    ::close(handle_);
    handle_ = -1;
    clock.SleepMs(kRetryWaitMs);
  }
}

bool Socket::ConnectSocks(uint32_t target, uint16_t port) {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  if (!ConnectByName(s->SOCKSServerName, uint16_t(s->SOCKSServerPort))) {
    LogPrintf(1, "Error connecting to SOCKS Server - %.100s\n", LastErrorText().c_str());
    return false;
  }
  address_ = target;
  port_ = port;
  std::string request;
  request.push_back(char(4));
  request.push_back(char(1));
  request.push_back(char(port >> 8));
  request.push_back(char(port & 0xff));
  request.append(reinterpret_cast<const char*>(&target), 4);  // already network order
  request.append(s->SOCKSServerUserId.substr(0, 127));
  request.push_back('\0');
  if (!SendBytes(request.data(), request.size())) {
    LogPrintf(1, "Error sending SOCKS Command - %.100s\n", LastErrorText().c_str());
    return false;
  }
  uint8_t reply[8];
  if (!ReadBytes(reply, sizeof reply)) {
    LogPrintf(1, "Error receiving SOCKS Result - %.100s\n", LastErrorText().c_str());
    return false;
  }
  if (reply[0] != 0 && reply[0] != 4) {
    lastError_ = ErrSocksVersion;
    LogPrintf(1, "Bad SOCKS Result Version - %d\n", int(reply[0]));
    return false;
  }
  if (reply[1] != 90) {
    lastError_ = ErrSocksResult;
    LogPrintf(1, "Bad SOCKS Return Code - %d\n", int(reply[1]));
    return false;
  }
  lastError_ = 0;
  return true;
}

void Socket::Trace(int32_t traceKind, int32_t session, char direction, std::string_view text) {
  std::string path;
  bool server = false;
  if (!TraceTarget(traceKind, path, server)) return;
  std::string entry;
  if (server) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x", uint32_t(session));
    entry = prefix;
  }
  entry.push_back(direction);
  entry.append(text);
  entry.push_back('\n');
  LogTrace(path, entry.c_str(), GetSettings()->MaxConnectLogSize);
}

bool Socket::SendText(std::string_view text, int32_t traceKind, int32_t session) {
  Trace(traceKind, session, '>', text);
  return SendBytes(text.data(), text.size());
}

bool Socket::SendBytes(const void* bytes, size_t length) {
  lastTerminator_ = 0;
  if (tlsFailed_) {
    lastError_ = ErrTlsHandshake;
    return false;
  }
  const char* p = static_cast<const char*>(bytes);
  if (ssl_ != nullptr) {
    SigpipeGuard guard;
    while (length > 0) {
      ERR_clear_error();
      size_t written = 0;
      int rc = SSL_write_ex(ssl_, p, length, &written);
      if (rc != 1) {
        if (SSL_get_error(ssl_, rc) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        SetErrorFromTls(rc);
        return false;
      }
      p += written;
      length -= written;
    }
    lastError_ = 0;
    return true;
  }
  while (length > 0) {
    ssize_t n = ::send(handle_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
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

bool Socket::GetByte(uint8_t& out) {
  if (uint32_t(readPosition_) == buffered_) {
    readPosition_ = 0;
    buffered_ = 0;
    long n = ReceiveSome(buffer_, sizeof buffer_);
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
  }
  out = buffer_[readPosition_++];
  lastError_ = 0;
  return true;
}

bool Socket::ReadBytes(void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    if (!GetByte(p[i])) return false;
  }
  return true;
}

bool Socket::RecvLine(std::string& line, int32_t traceKind, int32_t session, bool echo, int32_t mode) {
  line.clear();
  uint8_t swallowed = 0;
  for (;;) {
    uint8_t c;
    if (!GetByte(c)) return false;
    if (echo) {
      if (c == 8) {
        if (!line.empty()) {
          line.pop_back();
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
        lastTerminator_ = c;
        break;
      }
      if (c == lastTerminator_ || (c == '\r' && swallowed == '\n') || (c == '\n' && swallowed == '\r')) break;
      swallowed = c;
      continue;
    }
    if (echo && c == 8) continue;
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
  if (handle_ < 0) return;
  int value = on ? 1 : 0;
  // Not a TCP socket (a test's socket pair): nothing to gather.
  setsockopt(handle_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool Socket::SetLinger(int32_t seconds) {
  linger l{};
  l.l_onoff = 1;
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
    // Tell a TLS peer the stream ends here (not waiting for its answer), so
    // it can tell a close from a cut.
    if (ssl_ != nullptr && !tlsFailed_) {
      SigpipeGuard guard;
      SSL_shutdown(ssl_);
    }
    EndTls();
    ::shutdown(handle_, SHUT_WR);
    GetClock().SleepMs(kCloseWaitMs);
    if (::close(handle_) != 0) {
      SetErrorFromErrno(false);
    } else {
      lastError_ = 0;
    }
    handle_ = -1;
    UncountConnection(*this);
  }
  handle_ = -1;
  lastTerminator_ = 0;
}

void Socket::StopListener() {
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (stopped_) return;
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
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

std::string Socket::PeerText() const {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address_);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string Socket::LastErrorText() const {
  std::string text = ErrorText(lastError_);
  if ((lastError_ == ErrTlsHandshake || lastError_ == ErrTlsNotVerified) && !tlsReason_.empty())
    text += " - " + tlsReason_;
  return text;
}

long Socket::ReceiveSome(uint8_t* into, size_t size) {
  if (tlsFailed_) {
    lastError_ = ErrTlsHandshake;
    return -1;
  }
  if (ssl_ == nullptr) {
    ssize_t n;
    do {
      n = ::recv(handle_, into, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) SetErrorFromErrno(true);
    return long(n);
  }
  SigpipeGuard guard;
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    int rc = SSL_read_ex(ssl_, into, size, &got);
    if (rc == 1) return long(got);
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    SetErrorFromTls(rc);
    return -1;
  }
}

void Socket::SetErrorFromTls(int result) {
  int err = SSL_get_error(ssl_, result);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
      (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
    // SO_RCVTIMEO/SO_SNDTIMEO ran out under OpenSSL.
    lastError_ = kWsaEtimedout;
  } else if (err == SSL_ERROR_SYSCALL && errno != 0) {
    lastError_ = SocketErrnoToError(errno);
  } else {
    tlsReason_ = TakeTlsError("TLS protocol error");
    lastError_ = ErrTlsHandshake;
  }
  ERR_clear_error();
  SetLastError(lastError_);
}

void Socket::EndTls() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
}

bool Socket::StartTlsServer(const TlsServerContext& context) {
  // The handshake's records come straight from the descriptor; bytes
  // already buffered were sent in clear after the command and are dropped.
  buffered_ = 0;
  readPosition_ = 0;
  lastTerminator_ = 0;
  tlsReason_.clear();
  if (ssl_ != nullptr || tlsFailed_ || handle_ < 0) {
    lastError_ = ErrTlsHandshake;
    return false;
  }
  ERR_clear_error();
  ssl_ = SSL_new(context.Native());
  if (ssl_ == nullptr || SSL_set_fd(ssl_, handle_) != 1) {
    tlsReason_ = TakeTlsError("cannot start TLS");
    tlsFailed_ = true;
    EndTls();
    lastError_ = ErrTlsHandshake;
    return false;
  }
  return FinishHandshake(true, false);
}

bool Socket::StartTlsClient(const TlsClientOptions& options) {
  buffered_ = 0;
  readPosition_ = 0;
  lastTerminator_ = 0;
  tlsReason_.clear();
  if (ssl_ != nullptr || tlsFailed_ || handle_ < 0) {
    lastError_ = ErrTlsHandshake;
    return false;
  }
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  bool ok = ctx != nullptr;
  if (ok) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // The system's store: /etc/ssl/certs on Debian.
    SSL_CTX_set_default_verify_paths(ctx);
    if (!options.caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
      tlsReason_ = options.caFile + ": " + TakeTlsError(kReasonCaFile);
      ok = false;
    }
  } else {
    tlsReason_ = TakeTlsError("cannot make a TLS context");
  }
  if (ok) {
    ssl_ = SSL_new(ctx);
    ok = ssl_ != nullptr && SSL_set_fd(ssl_, handle_) == 1;
    if (!ok) tlsReason_ = TakeTlsError("cannot start TLS");
  }
  SSL_CTX_free(ctx);  // the connection holds its own reference
  if (ok) {
    SSL_set_verify(ssl_, options.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (!options.host.empty()) {
      if (IsDottedAddress(options.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options.host.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl_, options.host.c_str());
        SSL_set1_host(ssl_, options.host.c_str());
      }
    }
    if (!options.verify) LogPrintf(0, kLogTlsUnverified, options.host.c_str(), PeerText().c_str());
    return FinishHandshake(false, options.verify);
  }
  tlsFailed_ = true;
  EndTls();
  lastError_ = ErrTlsHandshake;
  LogPrintf(0, kLogTlsFailed, PeerText().c_str(), tlsReason_.c_str());
  return false;
}

bool Socket::FinishHandshake(bool server, bool verifying) {
  SigpipeGuard guard;
  int rc;
  for (;;) {
    ERR_clear_error();
    rc = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
    if (rc == 1) break;
    if (SSL_get_error(ssl_, rc) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    break;
  }
  if (rc == 1) {
    lastError_ = 0;
    LogPrintf(2, kLogTlsStarted, PeerText().c_str(), SSL_get_version(ssl_),
              SSL_get_cipher_name(ssl_));
    return true;
  }
  const long verify = SSL_get_verify_result(ssl_);
  int err = SSL_get_error(ssl_, rc);
  if (verifying && verify != X509_V_OK) {
    tlsReason_ = std::string("certificate not trusted: ") + X509_verify_cert_error_string(verify);
    lastError_ = ErrTlsNotVerified;
  } else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
             (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
    tlsReason_ = "no answer within the time-out";
    lastError_ = kWsaEtimedout;
  } else {
    tlsReason_ = TakeTlsError(kReasonClosed);
    lastError_ = ErrTlsHandshake;
  }
  ERR_clear_error();
  tlsFailed_ = true;
  EndTls();
  SetLastError(lastError_);
  LogPrintf(0, kLogTlsFailed, PeerText().c_str(), tlsReason_.c_str());
  return false;
}

}  // namespace qelta
