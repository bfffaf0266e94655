// AdminSession - the administration server's protocol engine, apart from
// its socket.
//
// Lines in, replies out through a LineOutput. The engine says which echo
// mode the next line is to be read with (EchoMask for the password after
// LOGIN, EchoNone for a whole QLOGIN session). ConfigLock is taken only once
// an administrator has given the right password, and then held until the
// session ends (the destructor releases it), so the properties and other
// administration sessions see "busy" while one is logged in; an
// unauthenticated caller can never hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "servers/CommandWords.h"

namespace qelta {

struct ServerSettings;
struct UserRecord;

enum class AdminState { AuthUser, Password, Admin, Ended };

class AdminSession {
 public:
  AdminSession(LineOutput& output, int32_t session);
  ~AdminSession();
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  bool Greet();
  // One line read from the client; false once the session is over.
  bool HandleLine(std::string_view line);
  // The read failed: logs "Abort". Nothing is sent.
  void Abort();

  int32_t EchoModeForNextLine() const;
  AdminState State() const { return state_; }
  bool HoldsConfigLock() const { return holdsLock_; }

  // How long a session waits for ConfigLock after a good password.
  static constexpr uint32_t kLockWaitMs = 1000;
  // The wait before a refusal when no per-user delay applies.
  static constexpr uint32_t kRefusalDelayMs = 5000;

 private:
  using Handler = void (AdminSession::*)(std::string_view line, const Words& w);
  struct Command {
    const char* word;
    Handler handler;
  };

  void Send(std::string_view text);
  void Reply(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Runs the handler of words[index] in table; false when none matches.
  bool Dispatch(const Command* table, size_t count, std::string_view line, const Words& w,
                size_t index);

  class ExtensionOutput;
  // Runs an installed extension's command; false when none has the word.
  bool RunExtension(std::string_view line, const Words& w);

  void OnPasswordLine(std::string_view line);
  bool TakeConfigLock();
  void ReleaseConfigLock();

  // AUTH_USER
  void OnLogin(std::string_view line, const Words& w);
  void OnQLogin(std::string_view line, const Words& w);
  void OnQuitAuth(std::string_view line, const Words& w);
  // ADMIN
  void OnHelp(std::string_view line, const Words& w);
  void OnUser(std::string_view line, const Words& w);
  void OnMapping(std::string_view line, const Words& w);
  void OnConn(std::string_view line, const Words& w);
  void OnQuitAdmin(std::string_view line, const Words& w);

  // USER (AdminUserCommands.cpp)
  void OnUserList(std::string_view line, const Words& w);
  void OnUserDisplay(std::string_view line, const Words& w);
  void OnUserAdd(std::string_view line, const Words& w);
  void OnUserRemove(std::string_view line, const Words& w);
  void OnUserPassword(std::string_view line, const Words& w);
  void OnUserAdmin(std::string_view line, const Words& w);
  void OnUserAssistant(std::string_view line, const Words& w);
  bool IsLoggedInUser(std::string_view name) const;

  // MAPPING (AdminMappingCommands.cpp)
  void OnMappingDisplay(std::string_view line, const Words& w);
  void OnMappingAdd(std::string_view line, const Words& w);
  void OnMappingRemove(std::string_view line, const Words& w);

  // CONN (AdminConnCommands.cpp)
  void OnConnList(std::string_view line, const Words& w);
  void OnConnStatus(std::string_view line, const Words& w);
  void OnConnDisplay(std::string_view line, const Words& w);
  void OnConnRename(std::string_view line, const Words& w);
  void OnConnLan(std::string_view line, const Words& w);
  void OnConnSocks(std::string_view line, const Words& w);
  void OnConnPrimary(std::string_view line, const Words& w);
  void OnConnStart(std::string_view line, const Words& w);
  void OnConnStop(std::string_view line, const Words& w);
  // Parses words[2] as a connection number: -1 and `syntaxReply` sent when
  // it is not a number, -2 and "501 Invalid Connection ID" when outside 0-9.
  int ConnectionArgument(const Words& w, const char* syntaxReply);
  // Saves and publishes a changed copy of the settings; replies "not
  // saved" and returns false when the store refused it.
  bool CommitSettings(const ServerSettings& changed);

  LineOutput& output_;
  int32_t session_;
  AdminState state_ = AdminState::AuthUser;
  bool quiet_ = false;       // QLOGIN: nothing echoed for the rest of the session
  bool holdsLock_ = false;
  bool userKnown_ = false;
  std::string userId_;       // the stored id of the user named by LOGIN
  bool sendFailed_ = false;
};

// Strictly a connection number: an optional "-" and one or more digits
// (at most 9), nothing else. False for "", "-", "1-2", "3x".
bool ParseConnectionNumber(std::string_view text, int& out);

}  // namespace qelta
