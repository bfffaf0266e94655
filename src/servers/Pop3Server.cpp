// Pop3Server - the POP3 server on the listener framework.
//
// Lines are read untraced and traced here after masking, so a password or
// APOP digest never reaches POP3SVR.LOG. Multi-line replies are corked so a
// message goes out in full segments although it is sent line by line.
#include "servers/Pop3Server.h"

#include <unistd.h>

#include "core/Settings.h"
#include "net/Listener.h"
#include "net/Socket.h"
#include "net/Tls.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "servers/Pop3Texts.h"
#include "servers/Pop3Session.h"
#include "servers/Pop3StoreBackend.h"

namespace qelta {

namespace {

// Replies go out as sent; inside a multi-line reply the pieces (a line, its
// dot, its line end) are traced one by one but gathered into large sends.
class SocketOutput : public Pop3Output {
 public:
  SocketOutput(Socket& socket, int32_t session, std::shared_ptr<TlsServerContext> tls)
      : socket_(socket), session_(session), tls_(std::move(tls)) {}
  bool TlsAvailable() const override { return tls_ != nullptr; }
  bool TlsActive() const override { return socket_.TlsActive(); }
  bool StartTls() override { return tls_ && socket_.StartTlsServer(*tls_); }
  bool Send(std::string_view text) override {
    if (!bulk_) return socket_.SendText(text, TracePop3Server, session_);
    Socket::Trace(TracePop3Server, session_, '>', text);
    pending_.append(text);
    return pending_.size() < kGather || Flush();
  }
  void BeginBulk() override {
    bulk_ = true;
    socket_.SetCork(true);
  }
  bool EndBulk() override {
    bulk_ = false;
    bool ok = Flush();
    socket_.SetCork(false);  // pushes the last partial segment at once
    return ok;
  }

 private:
  static constexpr size_t kGather = 16384;

  bool Flush() {
    bool ok = pending_.empty() || socket_.SendBytes(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
  }

  Socket& socket_;
  int32_t session_;
  std::shared_ptr<TlsServerContext> tls_;
  bool bulk_ = false;
  std::string pending_;
};

}  // namespace

void Pop3Protocol(Socket& connection, int32_t session) {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  Pop3Options options;
  options.requireApop = s->RequireAPOP != 0;
  options.deliveryHeaders = s->Delivery;
  options.onlyLocalDeliveryReceipts = s->OnlyLocalDeliveryReceipts != 0;
  options.requireTls = s->Pop3RequireTLS != 0;
  std::string host = s->HostNameOverride.empty() ? LocalHostName() : s->HostNameOverride;

  Pop3StoreBackend backend(connection.PeerText());
  SocketOutput output(connection, session, LocalServerTls());
  Pop3Session pop3(backend, output, session,
                   Pop3Session::MakeTimestamp(session, uint64_t(gettid()), GetClock().TickCount(), host),
                   std::move(options));
  if (!pop3.Greet()) {
    pop3.Abort();
    return;
  }
  std::string line;
  for (;;) {
    if (!connection.RecvLine(line, TraceNone, session)) {
      // Said before the close, so the client knows why.
      if (connection.LastError() == kWsaEmsgsize) output.Send(pop3::kLineTooLong);
      break;
    }
    Socket::Trace(TracePop3Server, session, '<', Pop3Session::MaskForTrace(line));
    if (!pop3.HandleLine(line)) break;
  }
  // Only QUIT ends a session cleanly; anything else is an abort.
  pop3.Abort();
}

void InstallPop3Server() {
  RegisterServerProtocol(ServerKind::Pop3, Pop3Protocol);
  InstallServerTlsLoad(ServerKind::Pop3);
}

}  // namespace qelta
