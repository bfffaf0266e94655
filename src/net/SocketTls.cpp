// SocketTls - the Socket's switch to TLS and its TLS reads and writes.
//
// Once a handshake has succeeded, ReceiveSome and SendBytes go through
// OpenSSL on the same descriptor, so the line reader, the traces and the
// time-outs work unchanged (a time-out still reads as 10060). The
// descriptor is switched to non-blocking and every wait is a poll against
// a bound: the time-out for a whole handshake, the time-out or the read
// deadline for a read, so a peer sending a byte now and then never keeps
// a handshake or a line going. A failed
// handshake leaves the connection unusable on purpose: nothing more is sent
// or received, so no caller can go on in clear text by mistake.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "core/Log.h"
#include "net/Socket.h"
#include "net/Tls.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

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

// An address literal (IPv4 or IPv6) is checked as an address, never sent as SNI.
bool IsDottedAddress(const std::string& host) {
  IpAddress a;
  return IpAddress::Parse(host, a);
}

}  // namespace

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

void Socket::TimedOut() {
  ERR_clear_error();
  lastError_ = kWsaEtimedout;
  SetLastError(lastError_);
}

bool Socket::AttachTls() {
  // Every wait is done by poll() against a bound; see WaitReady.
  const int flags = ::fcntl(handle_, F_GETFL);
  return flags >= 0 && ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK) == 0 &&
         SSL_set_fd(ssl_, handle_) == 1;
}

void Socket::EndTls(bool notifyPeer) {
  if (ssl_ == nullptr) return;
  // Tell a TLS peer the stream ends here (not waiting for its answer), so
  // it can tell a close from a cut.
  if (notifyPeer && !tlsFailed_) {
    SigpipeGuard guard;
    SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
  ssl_ = nullptr;
}

bool Socket::TlsSend(const char* p, size_t length) {
  if (tlsFailed_) {
    lastError_ = ErrTlsHandshake;
    return false;
  }
  SigpipeGuard guard;
  const uint32_t until = GetClock().TickCount() + TimeoutMs();
  while (length > 0) {
    ERR_clear_error();
    size_t written = 0;
    int rc = SSL_write_ex(ssl_, p, length, &written);
    if (rc != 1) {
      const int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until)) continue;
        TimedOut();
        return false;
      }
      SetErrorFromTls(rc);
      return false;
    }
    p += written;
    length -= written;
  }
  lastError_ = 0;
  return true;
}

bool Socket::TlsPending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

long Socket::TlsReceive(uint8_t* into, size_t size) {
  if (tlsFailed_) {
    lastError_ = ErrTlsHandshake;
    return -1;
  }
  SigpipeGuard guard;
  const uint32_t until = ReadUntil();
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    int rc = SSL_read_ex(ssl_, into, size, &got);
    if (rc == 1) return long(got);
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until)) continue;
      TimedOut();
      return -1;
    }
    SetErrorFromTls(rc);
    return -1;
  }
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
  PushGathered();
  ssl_ = SSL_new(context.Native());
  if (ssl_ == nullptr || !AttachTls()) {
    tlsReason_ = TakeTlsError("cannot start TLS");
    tlsFailed_ = true;
    EndTls(false);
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
  if (!ok) {
    tlsReason_ = TakeTlsError("cannot make a TLS context");
  } else if (!ApplyTlsPolicy(ctx, tlsReason_)) {
    ok = false;
  } else {
    // The system's store: /etc/ssl/certs on Debian.
    SSL_CTX_set_default_verify_paths(ctx);
    if (!options.caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
      tlsReason_ = options.caFile + ": " + TakeTlsError(kReasonCaFile);
      ok = false;
    } else if (!options.caFile.empty()) {
      // A certificate the administrator put into the CA file is trusted as
      // it is, even one that is not a root (what the wizard saw a provider
      // present and was told to trust).
      X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    }
  }
  if (ok) {
    ssl_ = SSL_new(ctx);
    ok = ssl_ != nullptr && AttachTls();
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
  EndTls(false);
  lastError_ = ErrTlsHandshake;
  LogPrintf(0, kLogTlsFailed, PeerText().c_str(), tlsReason_.c_str());
  return false;
}

bool Socket::FinishHandshake(bool server, bool verifying) {
  SigpipeGuard guard;
  PushGathered();
  // The time-out bounds the whole handshake, not each record of it.
  const uint32_t until = GetClock().TickCount() + TimeoutMs();
  int rc;
  for (;;) {
    ERR_clear_error();
    rc = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
    if (rc == 1) break;
    const int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) &&
        WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
      continue;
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
  EndTls(false);
  SetLastError(lastError_);
  LogPrintf(0, kLogTlsFailed, PeerText().c_str(), tlsReason_.c_str());
  return false;
}

}  // namespace qelta
