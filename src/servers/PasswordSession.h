// PasswordSession - the password server's protocol engine (USER, PASS,
// NEWPASS in the poppassd manner), apart from its socket.
//
// PASS goes through the shared logon throttle (a wrong one counts, and
// while it refuses the password is not looked at). A new password is saved
// (ConfigLock held only around the change and the save, waited for at most
// kLockWaitMs, never once shutdown has begun) before it is acknowledged; a
// failed save leaves the old one in force. A password longer than the user
// list keeps is refused, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "servers/CommandWords.h"

namespace qelta {

enum class PasswordState { AuthUser, AuthPass, Transaction, Ended };

class PasswordSession {
 public:
  // address: the caller's, for the logon throttle ("" when unknown).
  PasswordSession(LineOutput& output, int32_t session, std::string address = {});

  bool Greet();
  // One line read from the client; false once the session is over.
  bool HandleLine(std::string_view line);
  void Abort();
  PasswordState State() const { return state_; }

  static constexpr size_t kMinPasswordLength = 3;
  // How long NEWPASS waits for ConfigLock (an administration session may
  // hold it for as long as it is logged on).
  static constexpr uint32_t kLockWaitMs = 1000;

 private:
  using Handler = void (PasswordSession::*)(std::string_view line, const Words& w);
  struct Command {
    const char* word;
    Handler handler;
  };

  void Send(std::string_view text);
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  void OnUser(std::string_view line, const Words& w);
  void OnQuitAuthUser(std::string_view line, const Words& w);
  void OnPass(std::string_view line, const Words& w);
  void OnQuitAuthPass(std::string_view line, const Words& w);
  void OnNewPass(std::string_view line, const Words& w);
  void OnQuitTransaction(std::string_view line, const Words& w);

  LineOutput& output_;
  int32_t session_;
  std::string address_;
  PasswordState state_ = PasswordState::AuthUser;
  std::string userId_;  // the stored id found by USER
  bool sendFailed_ = false;
};

}  // namespace qelta
