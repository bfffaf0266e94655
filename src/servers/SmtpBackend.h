// SmtpBackend - what an SMTP session hands to the rest of the server.
//
// The session writes its queue file itself; delivering it to local users,
// the size refusal, monitor copies and the summary log belong to the router
// and are reached only through this interface, so the engine can be driven
// by tests and the fuzzer. SmtpRouterBackend is the server's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class CFile;
struct UserRecord;

// Where the session's replies go.
class SmtpOutput {
 public:
  virtual ~SmtpOutput() = default;
  // False when the text could not be sent whole; the session then ends.
  virtual bool Send(std::string_view text) = 0;
  // TLS: whether STARTTLS can be offered (a certificate is configured),
  // whether the connection runs over TLS, and the switch itself, made after
  // the "220" went out; a failed switch ends the session.
  virtual bool TlsAvailable() const { return false; }
  virtual bool TlsActive() const { return false; }
  virtual bool StartTls() { return false; }
};

class SmtpBackend {
 public:
  virtual ~SmtpBackend() = default;
  // Delivers the queue file to the local recipients; *queued is set when a
  // copy went into the outgoing queue. False when a copy was not written.
  virtual bool RouteLocal(CFile& file, const std::vector<std::string>& localNames,
                          const std::string& sender, const std::string& subject, bool* queued) = 0;
  // Tells the sender that the message was too large, with it attached.
  virtual bool SendSizeError(const std::string& sender, CFile& file) = 0;
  // A monitor copy of an outgoing message for MonitoringTarget.
  virtual bool SendMonitorCopy(const std::string& monitoredName, const std::string& subject,
                               CFile& file) = 0;
  // Summary record of a message queued for the Internet.
  virtual void AddSummary(const std::string& sender, uint64_t size) = 0;
  // SMTP AUTH against the user list: true with the user's record when the
  // password is right; a wrong one costs the user's failed-logon delay.
  virtual bool CheckLogin(std::string_view userId, std::string_view password, UserRecord& out) {
    (void)userId;
    (void)password;
    (void)out;
    return false;
  }
};

}  // namespace qelta
