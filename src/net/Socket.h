// Socket - one blocking TCP connection or listener with line I/O and traces.
//
// Every TCP connection of the server is a Socket: listeners of the local
// servers, the calls they accept, and the outgoing connections of the mail
// clients. All calls block; one thread owns a connection. The receive side is
// a 2048-byte buffer handed out byte by byte, or a run at a time through
// Buffered/Take; for bulk data (a message text) it grows to
// kLargeReceiveBufferSize while needed. TLS reads land in the same buffer.
// RecvLine accepts any mix of CR and LF line ends. Failures leave the cause in LastError(), in the WinSock
// code space (errno and resolver errors are mapped here), so ErrorText gives
// the familiar texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/IpAddress.h"
#include "platform/ErrorCode.h"

struct ssl_st;

namespace qelta {

class TlsServerContext;
struct TlsClientOptions;

// Which protocol trace a send or line read is written to.
enum TraceKind : int32_t {
  TracePop3Client = 0,
  TracePop3Server = 1,
  TraceSmtpClient = 2,
  TraceSmtpServer = 3,
  TraceNone = -1,
};

// Echo of the interactive line reader (terminal clients).
enum EchoMode : int32_t {
  EchoAll = 0,
  EchoMask = 1,
  EchoNone = 2,
};

// Connection kinds, kept by the connection counting.
enum ConnectionKind : uint32_t {
  ConnectionNone = 0,
  ConnectionLocal = 1,
  ConnectionRemote = 2,
};

// The socket layer's own error codes, beside the WinSock ones.
constexpr uint32_t ErrSocksVersion = kSocksBadVersion;
constexpr uint32_t ErrSocksResult = kSocksBadResult;
constexpr uint32_t ErrNoMoreData = kNoMoreData;
constexpr uint32_t ErrTlsHandshake = kTlsHandshakeFailed;
constexpr uint32_t ErrTlsNotVerified = kTlsNotVerified;

// A line longer than this fails the read: no peer may make a session grow
// its memory without bound.
constexpr size_t kMaxLineLength = 64 * 1024;

constexpr size_t kReceiveBufferSize = 2048;
constexpr size_t kLargeReceiveBufferSize = 128 * 1024;

class Socket {
 public:
  // Bounds every read made while it lives by the socket's time-out counted
  // from its creation, unless a bound is set already: a whole line, a whole
  // message, not each byte of it.
  class ExchangeDeadline {
   public:
    explicit ExchangeDeadline(Socket& socket);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

   private:
    Socket& socket_;
    bool own_;
  };

  Socket();
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Takes over an already connected descriptor (used by tests with socket
  // pairs); applies the time-outs but neither classifies nor counts it.
  static std::unique_ptr<Socket> Adopt(int handle, int32_t timeoutSeconds);

  bool Create(int32_t timeoutSeconds, bool useSocks);
  // port in host order; localAddress in network order, 0 = any interface.
  bool Bind(uint16_t port, uint32_t localAddress);
  bool BindAny() { return Bind(0, 0); }
  // A listener's address: `address` (an IPv4 or IPv6 text) when not empty,
  // else the IPv4 `ipv4` (network order) when not 0, else every interface
  // of both families on one dual-stack socket (IPv4 alone where the machine
  // has no IPv6).
  bool BindListener(uint16_t port, uint32_t ipv4, const std::string& address);
  // backlog is a floor: the queue is at least the system's largest, so a
  // burst of callers waits for accept instead of being dropped.
  bool Listen(int32_t backlog);
  // The next call on a listener, or nullptr with the cause in LastError()
  // (10004 once the listener has been stopped).
  std::unique_ptr<Socket> Accept();
  // Resolves host (AAAA and A records, or an address literal) and tries
  // each address in the resolver's order until one connects.
  bool ConnectByName(const std::string& host, uint16_t port);
  // address in network order, port in host order.
  bool Connect(uint32_t address, uint16_t port);

  bool SendText(std::string_view text, int32_t traceKind, int32_t session);
  bool SendBytes(const void* bytes, size_t length);
  bool ReadBytes(void* buffer, size_t count);
  bool GetByte(uint8_t& out);
  // The received bytes not read yet, receiving more first when there are
  // none; false (logged as GetByte does) on an error, the peer's close or
  // the read deadline. Take(n) then marks the first n of them as read.
  bool Buffered(const uint8_t*& data, size_t& size);
  void Take(size_t count);
  // How many received bytes are waiting unread here (TLS counts its own
  // decrypted ones), without receiving more.
  size_t Unread() const;
  // Grows the receive buffer for bulk data, or gives the room back once
  // what is still unread fits the small one.
  void SetLargeReceiveBuffer(bool on);
  bool RecvLine(std::string& line, int32_t traceKind, int32_t session, bool echo = false,
                int32_t mode = EchoAll);

  // Switches the connection to TLS (after STLS/STARTTLS, or at once for
  // implicit TLS). Whatever the peer sent before the handshake and this side
  // has not read yet is thrown away: commands smuggled in behind STARTTLS
  // must never run as if they had come over TLS. On failure the reason is in
  // TlsReason() and nothing more is sent or received on this connection, so
  // a caller cannot fall back to clear text by mistake.
  bool StartTlsServer(const TlsServerContext& context);
  bool StartTlsClient(const TlsClientOptions& options);
  bool TlsActive() const { return ssl_ != nullptr; }
  // OpenSSL's reason for the last TLS failure ("" when there was none).
  const std::string& TlsReason() const { return tlsReason_; }

  void SetTimeouts(int32_t seconds);
  // Every read must be done within ms from now (0: no bound beyond the
  // time-out of each read), so a peer trickling bytes cannot hold the
  // session. RecvLine bounds each whole line by the time-out this way.
  void SetReadDeadline(uint32_t ms);
  bool HasReadDeadline() const { return deadlineSet_; }
  // While corked, small sends are gathered into full segments; uncorking
  // pushes out what is held. For multi-line replies sent piece by piece.
  void SetCork(bool on);
  // Gathers every send until this side next waits for the peer (a read, a
  // TLS handshake): an answer written in pieces, or several answers to
  // pipelined commands, leave in full segments instead of waiting out the
  // peer's delayed acknowledgement between pieces. Set on accepted calls.
  void SetGatherReplies(bool on);
  bool SetLinger(int32_t seconds);
  // Shuts the sending side, waits 500 ms so the peer sees the last reply,
  // closes and uncounts the connection.
  void Close();
  // Stops a listener: shutdown() then close(). A thread waiting in Accept
  // (now or later) fails with 10004 and nothing listens again. Safe to call
  // from another thread than the acceptor.
  void StopListener();
  // Wakes a thread blocked on this connection (shutdown of both sides)
  // without closing the handle; used at shutdown for open sessions.
  void Interrupt();

  // Writes one trace entry ('>' sent, '<' received) when that trace is on.
  static void Trace(int32_t traceKind, int32_t session, char direction, std::string_view text);

  std::string PeerText() const;
  // ErrorText of the last error; a TLS failure adds OpenSSL's reason.
  std::string LastErrorText() const;
  uint32_t LastError() const { return lastError_; }
  int Handle() const { return handle_; }
  bool IsOpen() const { return handle_ >= 0; }
  uint32_t Address() const { return address_; }  // network order; 0 for IPv6
  // The peer (or target) with its family; IPv4 callers of a dual-stack
  // listener show as IPv4.
  const IpAddress& PeerAddress() const { return peer_; }
  uint16_t Port() const { return port_; }         // host order
  uint32_t Kind() const { return connectionKind_; }
  void SetKind(uint32_t kind) { connectionKind_ = kind; }
  int32_t Timeout() const { return timeout_; }
  uint8_t LastTerminator() const { return lastTerminator_; }

 private:
  bool OpenHandle(int family = 0);
  bool Relisten();
  bool ConnectDirect();
  bool ConnectTo(const IpAddress& target, uint16_t port);
  bool ConnectSocks(uint32_t target, uint16_t port);
  void SetErrorFromErrno(bool timedOutIsTimeout);
  // One receive (at most `size` bytes): the count, 0 when the peer closed,
  // -1 with last error set.
  long ReceiveSome(uint8_t* into, size_t size);
  bool FinishHandshake(bool server, bool verifying);
  // The TLS result of a failed read or write, as a WinSock-space error.
  void SetErrorFromTls(int result);
  // TLS counterparts of the bare receive and send (SocketTls.cpp).
  long TlsReceive(uint8_t* into, size_t size);
  bool TlsSend(const char* p, size_t length);
  // Gives the descriptor to the new TLS state, made non-blocking.
  bool AttachTls();
  // Last error 10060 after a TLS wait ran out.
  void TimedOut();
  // Frees the TLS state; notifyPeer sends close_notify first.
  void EndTls(bool notifyPeer);
  // Waits for data until the read deadline; false when it passed first.
  bool WaitReadable();
  // Pushes out what gathering holds back, before waiting for the peer.
  void PushGathered();
  // The time-out in milliseconds (one hour for 0), and the tick by which a
  // read starting now must be done (the time-out, or the read deadline when
  // that comes first).
  uint32_t TimeoutMs() const;
  uint32_t ReadUntil() const;
  // Waits until the descriptor is ready for `events` (POLLIN/POLLOUT) or
  // the tick untilTick passed (false). TLS runs on a descriptor that does
  // not block, so a peer trickling a record or a handshake cannot stretch
  // one read or the handshake past its bound.
  bool WaitReady(short events, uint32_t untilTick);
  // Bytes TLS has already decrypted and holds for the next read.
  bool TlsPending() const;
  // Receives into the empty buffer (the read deadline applies); false,
  // logged, when nothing came.
  bool Fill();

  // The peer of an accepted call, the target of an outgoing one, the bind
  // address of a listener.
  uint32_t address_ = 0;
  IpAddress peer_;
  uint16_t port_ = 0;
  int handle_ = -1;
  int family_ = 0;   // of the handle; 0 = IPv4 (the default)
  uint8_t smallBuffer_[kReceiveBufferSize];
  std::unique_ptr<uint8_t[]> largeBuffer_;
  uint8_t* buffer_ = smallBuffer_;
  size_t capacity_ = kReceiveBufferSize;
  uint32_t buffered_ = 0;
  int32_t readPosition_ = 0;
  uint32_t connectionKind_ = ConnectionNone;
  uint32_t useSocks_ = 0;
  uint8_t lastTerminator_ = 0;
  int32_t timeout_ = 0;
  bool deadlineSet_ = false;
  bool gatherReplies_ = false;
  bool corked_ = false;
  uint32_t deadlineTick_ = 0;
  uint32_t lastError_ = 0;
  ssl_st* ssl_ = nullptr;
  bool tlsFailed_ = false;
  std::string tlsReason_;
  // Remembered so that a retried connect on a fresh handle binds the same.
  bool bound_ = false;
  uint32_t bindAddress_ = 0;
  uint16_t bindPort_ = 0;
  // An IPv6 or dual-stack listener's address, for a re-listen.
  IpAddress bindIp6_;
  bool dualStack_ = false;

  // Listener stop protocol: the handle is closed only when no thread is
  // inside accept(), so a stopped listener's number is never reused under a
  // waiting acceptor.
  std::mutex listenerMutex_;
  bool stopped_ = false;
  int32_t accepting_ = 0;
};

}  // namespace qelta
