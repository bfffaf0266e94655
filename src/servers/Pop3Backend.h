// Pop3Backend - what a POP3 session needs from the rest of the server.
//
// The session engine speaks the protocol; users, mailboxes, message files and
// delivery receipts are reached only through this interface, so the engine
// can be driven by tests and the fuzzer without a store or a socket. The
// server's own implementation (Pop3StoreBackend) works on the real store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

// The logged-in user as found at USER/APOP. Copied, because the user list may
// be edited while the session runs.
struct Pop3User {
  std::string userId;    // as stored
  std::string password;  // clear text, compared exactly
};

// One entry of the message list built at login.
struct Pop3Message {
  std::string path;       // the message file
  uint32_t size = 0;      // octets of the message (file size less the id)
  uint32_t uniqueId = 0;  // the id kept in the file's first 4 bytes
  bool deleted = false;   // marked by DELE in this session
};

// The text of one message, line by line (a line ends at LF; CRs are dropped).
class Pop3MessageText {
 public:
  virtual ~Pop3MessageText() = default;
  // False at the end of the text.
  virtual bool ReadLine(std::string& line) = 0;
};

// Where the session's replies go.
class Pop3Output {
 public:
  virtual ~Pop3Output() = default;
  // False when the text could not be sent whole; the session then ends.
  virtual bool Send(std::string_view text) = 0;
  // Brackets a multi-line reply so the connection may gather small sends;
  // EndBulk is false when what was gathered could not be sent.
  virtual void BeginBulk() {}
  virtual bool EndBulk() { return true; }
  // TLS: whether STLS can be offered (a certificate is configured), whether
  // the connection runs over TLS, and the switch itself, made after the
  // "+OK" went out; a failed switch ends the session.
  virtual bool TlsAvailable() const { return false; }
  virtual bool TlsActive() const { return false; }
  virtual bool StartTls() { return false; }
};

class Pop3Backend {
 public:
  virtual ~Pop3Backend() = default;

  // The user a USER/APOP name means (id ignoring case, or an address whose
  // domain is local by its local part).
  virtual bool FindUser(std::string_view name, Pop3User& out) = 0;
  virtual bool CheckPassword(const Pop3User& user, std::string_view password) = 0;
  // The logon throttle: whether a password may be checked now (false while
  // a delay of the user or the caller is pending), a wrong password, and a
  // good logon.
  virtual bool LogonAllowed(const Pop3User& user) = 0;
  virtual void FailedLogon(const Pop3User& user) = 0;
  virtual void ResetFailedLogons(const Pop3User& user) = 0;

  // False when the mailbox is locked already.
  virtual bool LockMailbox(const Pop3User& user) = 0;
  virtual void UnlockMailbox(const Pop3User& user) = 0;
  virtual std::vector<Pop3Message> ListMessages(const Pop3User& user) = 0;
  // Opens the file for reading, positioned at the message text; nullptr when
  // it cannot be opened.
  virtual std::unique_ptr<Pop3MessageText> OpenMessage(const Pop3Message& message) = 0;
  // Disposes of a message marked for deletion and lowers the counts; false
  // (counts unchanged) when the file could not be removed.
  virtual bool RemoveMessage(const Pop3User& user, const Pop3Message& message) = 0;

  // Delivery receipts: the first address in a header value, whether an
  // address is a local user's, and sending the receipt itself.
  virtual std::string FirstAddrSpec(std::string_view value) = 0;
  virtual bool IsLocalAddress(std::string_view address) = 0;
  virtual void SendDeliveryReceipt(const std::string& to, const Pop3User& user,
                                   const std::vector<std::string>& headerLines) = 0;
};

}  // namespace qelta
