// SmtpServer - the SMTP server on the listener framework.
//
// The caller is classified once per call: over the dial-up link, or from
// outside the local networks, it counts as remote for the relay rule.
#include "servers/SmtpServer.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "net/Listener.h"
#include "net/Socket.h"
#include "net/Tls.h"
#include "platform/ErrorCode.h"
#include "router/QueueNames.h"
#include "servers/SmtpData.h"
#include "servers/SmtpRelay.h"
#include "servers/SmtpReplies.h"
#include "servers/SmtpRouterBackend.h"
#include "servers/SmtpSession.h"

namespace qelta {

namespace {

constexpr char kServerName[] = "SMTP";
// The DATA phase may take this many times the time-out of one line.
constexpr uint32_t kDataTimeoutFactor = 10;

class SocketOutput : public SmtpOutput {
 public:
  SocketOutput(Socket& socket, int32_t session, std::shared_ptr<TlsServerContext> tls)
      : socket_(socket), session_(session), tls_(std::move(tls)) {}
  bool Send(std::string_view text) override { return socket_.SendText(text, TraceSmtpServer, session_); }
  bool TlsAvailable() const override { return tls_ != nullptr; }
  bool TlsActive() const override { return socket_.TlsActive(); }
  bool StartTls() override { return tls_ && socket_.StartTlsServer(*tls_); }

 private:
  Socket& socket_;
  int32_t session_;
  std::shared_ptr<TlsServerContext> tls_;
};

// One data line into the reader, a buffered run at a time; false when the
// connection failed first. Bytes after the line stay buffered for the next.
bool ReadDataLine(Socket& connection, SmtpDataLineReader& reader) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  while (connection.Buffered(data, size)) {
    connection.Take(reader.Feed(data, size));
    if (reader.Complete()) return true;
  }
  return false;
}

}  // namespace

void SmtpProtocol(Socket& connection, int32_t session) {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  SmtpSessionOptions options;
  options.session = session;
  options.hostName = s->HostNameOverride.empty() ? LocalHostName() : s->HostNameOverride;
  options.dialUpCall = connection.Kind() == ConnectionRemote;
  options.remoteCaller = options.dialUpCall;
  if (s->RelayMode == 1 && !options.remoteCaller &&
      !CallerInLocalNetworks(connection.PeerAddress(), s->LocalNetworks, MachineNetworks(),
                             connection.PeerAddress().IsV6() ? MachineNetworks6() : std::vector<IpNetwork>{},
                             session)) {
    LogSession(3, kServerName, session, smtp::kLogOutside, connection.PeerText().c_str());
    options.remoteCaller = true;
  }
  options.volumeSerial = VolumeSerialNumber(QueueBaseDir());
  options.requireTls = s->SmtpRequireTLS != 0;

  SmtpRouterBackend backend(connection.PeerText());
  SocketOutput output(connection, session, LocalServerTls());
  SmtpSession smtp(backend, output, std::move(options));
  if (!smtp.Greet()) {
    smtp.Abort();
    return;
  }
  SmtpDataLineReader reader;
  std::string line;
  bool dataBounded = false;
  // Whether data lines are traced is read once per message, not per line.
  bool traceData = false;
  for (;;) {
    if (smtp.InData()) {
      // The whole message has a bound of its own, larger than a line's.
      if (!dataBounded) {
        if (connection.Timeout() > 0)
          connection.SetReadDeadline(uint32_t(connection.Timeout()) * 1000u * kDataTimeoutFactor);
        connection.SetLargeReceiveBuffer(true);
        traceData = GetSettings()->LogSmtpServer != 0;
      }
      dataBounded = true;
      // Whole body lines go straight from the buffer into the file; the
      // line reader takes what they cannot (traced lines included).
      if (!traceData && reader.AtLineStart()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!connection.Buffered(data, size)) break;
        const size_t taken = smtp.TakeBodyRun(data, size);
        if (taken > 0) {
          connection.Take(taken);
          continue;
        }
      }
      if (!ReadDataLine(connection, reader)) break;
      if (traceData) Socket::Trace(TraceSmtpServer, session, '<', reader.Line());
      if (!smtp.HandleDataLine(reader.Line(), reader.Length(), reader.EndedWithCrLf())) {
        smtp.End();
        return;
      }
      continue;
    }
    if (dataBounded) {
      connection.SetReadDeadline(0);
      connection.SetLargeReceiveBuffer(false);
    }
    dataBounded = false;
    // Traced here, after masking: AUTH lines carry credentials.
    const bool authResponse = smtp.AwaitingAuthResponse();
    if (!connection.RecvLine(line, TraceNone, session)) {
      // Said before the close, so the client knows why.
      if (connection.LastError() == kWsaEmsgsize) connection.SendText(smtp::kLineTooLong, TraceSmtpServer, session);
      break;
    }
    Socket::Trace(TraceSmtpServer, session, '<', SmtpSession::MaskForTrace(line, authResponse));
    // Read before the reply is sent, which clears it.
    const bool endedAtCr = connection.LastTerminator() == '\r';
    if (!smtp.HandleLine(line)) {
      smtp.End();
      return;
    }
    if (smtp.InData()) reader.Begin(endedAtCr);
  }
  smtp.Abort();
}

void InstallSmtpServer() {
  RegisterServerProtocol(ServerKind::Smtp, SmtpProtocol);
  InstallServerTlsLoad(ServerKind::Smtp);
}

}  // namespace qelta
