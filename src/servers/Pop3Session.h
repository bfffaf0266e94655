// Pop3Session - the POP3 protocol engine of one call (RFC 1939).
//
// Fed one received line at a time, it answers through a Pop3Output and works
// on users and mailboxes through a Pop3Backend; it never touches a socket.
// Commands are looked up in one table per state. The mailbox is locked from
// USER/APOP until the session ends or the login fails; messages marked with
// DELE are removed only by QUIT in the TRANSACTION state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "servers/Pop3Backend.h"

namespace qelta {

enum class Pop3State { Authorization, AuthPass, Transaction, Update, Ended };

struct Pop3Options {
  bool requireApop = false;
  // Header names that ask for a delivery receipt, separated by CR, LF,
  // space, tab, comma, semicolon or colon.
  std::string deliveryHeaders = "Return-Receipt-To";
  bool onlyLocalDeliveryReceipts = true;
  // USER and APOP are refused until the connection runs over TLS.
  bool requireTls = false;
};

class Pop3Session {
 public:
  // timestamp: the greeting's "<...>" text, also the APOP digest's prefix.
  Pop3Session(Pop3Backend& backend, Pop3Output& output, int32_t session, std::string timestamp,
              Pop3Options options);
  ~Pop3Session();
  Pop3Session(const Pop3Session&) = delete;
  Pop3Session& operator=(const Pop3Session&) = delete;

  bool Greet();
  // One line from the client, without its line end. False once the session
  // is over (QUIT, or a reply that could not be sent).
  bool HandleLine(std::string_view line);
  // The connection failed: logs "Abort", unlocks, removes nothing. Does
  // nothing once the session has ended through QUIT.
  void Abort();

  Pop3State State() const { return state_; }
  const std::string& Timestamp() const { return timestamp_; }

  // The line as the trace may show it: a password or digest is masked.
  static std::string MaskForTrace(std::string_view line);
  // The greeting's time stamp "<session.thread.clock@host>" in the msg-id
  // form RFC 1939 asks for; the host name is cut so the stamp stays within
  // the 100 characters the greeting and the digest use.
  static std::string MakeTimestamp(int32_t session, uint64_t threadId, uint32_t tickMs,
                                   std::string_view host);

 private:
  using Words = std::vector<std::string_view>;
  using Handler = void (Pop3Session::*)(const Words&);
  struct Command {
    const char* word;
    Handler handler;
  };

  void Reply(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Once a send has failed nothing more is sent: the session is over.
  void Send(std::string_view text);
  void EndBulk();
  // One "number value" line of LIST or UIDL.
  void SendEntry(int32_t number, uint32_t value);
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  bool Dispatch(const Command* table, size_t count, const Words& words);

  // AUTHORIZATION
  void OnUser(const Words& w);
  void OnApop(const Words& w);
  void OnQuitAuthorization(const Words& w);
  void OnStls(const Words& w);
  // AUTHORIZATION and TRANSACTION
  void OnCapa(const Words& w);
  // AUTH_PASS
  void OnPass(const Words& w);
  void OnQuitAuthPass(const Words& w);
  // TRANSACTION
  void OnStat(const Words& w);
  void OnList(const Words& w);
  void OnUidl(const Words& w);
  void OnRetr(const Words& w);
  void OnTop(const Words& w);
  void OnDele(const Words& w);
  void OnNoop(const Words& w);
  void OnRset(const Words& w);
  void OnQuitTransaction(const Words& w);

  // False (and the refusal sent) while a login must wait for TLS.
  bool LoginAllowed();
  // Finds the user and takes the mailbox lock; replies itself on failure.
  bool LockAfterLogon();
  bool BeginLogin(std::string_view name, const char* unknownReply);
  void EnterTransaction();
  void ForgetUser(bool unlock);
  // Parses parameter `index` as a message number and checks it; replies
  // itself and returns false when it is bad.
  bool ParseNumber(const Words& w, size_t index, int32_t& out);
  bool CheckRange(int32_t number);
  void SendMessage(Pop3Message& message, bool top, int32_t lines);
  bool IsReceiptHeader(std::string_view line, std::string_view& rest) const;
  int32_t LiveCount() const;
  long long LiveOctets() const;
  void Finish(const char* reply);

  Pop3Backend& backend_;
  Pop3Output& output_;
  int32_t session_;
  std::string timestamp_;
  Pop3Options options_;
  Pop3State state_ = Pop3State::Authorization;
  bool locked_ = false;
  bool broken_ = false;
  Pop3User user_;
  std::vector<Pop3Message> messages_;
};

}  // namespace qelta
