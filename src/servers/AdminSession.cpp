// AdminSession - log-on, echo modes, ConfigLock and the command tables of
// the administration server. The USER, MAPPING and CONN commands are in
// their own files.
#include "servers/AdminSession.h"

#include <cstdarg>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/String.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "servers/AdminExtensions.h"
#include "servers/AdminTexts.h"
#include "store/StoreNames.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta {

using namespace admin_texts;

AdminSession::AdminSession(LineOutput& output, int32_t session)
    : output_(output), session_(session) {}

AdminSession::~AdminSession() { ReleaseConfigLock(); }

void AdminSession::Send(std::string_view text) {
  if (sendFailed_) return;
  if (!output_.Send(text)) sendFailed_ = true;
}

void AdminSession::Reply(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(2048, fmt, args);
  va_end(args);
  Send(text);
}

void AdminSession::Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(1000, fmt, args);
  va_end(args);
  LogSession(level, kServerName, session_, "%s", text.c_str());
}

bool AdminSession::Greet() {
  Send(kGreeting);
  return !sendFailed_;
}

void AdminSession::Abort() {
  if (state_ == AdminState::Ended) return;
  Log(0, kLogAbort);
  state_ = AdminState::Ended;
  ReleaseConfigLock();
}

int32_t AdminSession::EchoModeForNextLine() const {
  if (quiet_) return EchoNone;
  return state_ == AdminState::Password ? EchoMask : EchoAll;
}

bool AdminSession::TakeConfigLock() {
  if (holdsLock_) return true;
  Clock& clock = GetClock();
  const uint32_t start = clock.TickCount();
  for (;;) {
    if (ConfigLock().try_lock()) {
      holdsLock_ = true;
      return true;
    }
    if (clock.TickCount() - start >= kLockWaitMs) return false;
    clock.SleepMs(10);
  }
}

void AdminSession::ReleaseConfigLock() {
  if (!holdsLock_) return;
  holdsLock_ = false;
  ConfigLock().unlock();
}

bool AdminSession::Dispatch(const Command* table, size_t count, std::string_view line,
                            const Words& w, size_t index) {
  if (w.size() <= index) return false;
  for (size_t i = 0; i < count; ++i) {
    if (EqualsNoCase(w[index], table[i].word)) {
      (this->*table[i].handler)(line, w);
      return true;
    }
  }
  return false;
}

bool AdminSession::HandleLine(std::string_view line) {
  if (state_ == AdminState::Ended) return false;
  if (state_ == AdminState::Password) {
    OnPasswordLine(line);
    if (sendFailed_) state_ = AdminState::Ended;
    return state_ != AdminState::Ended;
  }
  Words w = SplitWords(line);
  if (w.empty()) return true;  // an empty line gets no reply
  if (state_ == AdminState::AuthUser) {
    static const Command kAuth[] = {
        {"LOGIN", &AdminSession::OnLogin},
        {"QLOGIN", &AdminSession::OnQLogin},
        {"QUIT", &AdminSession::OnQuitAuth},
    };
    if (!Dispatch(kAuth, std::size(kAuth), line, w, 0)) Send(kUnrecognisedAuth);
  } else {
    static const Command kAdmin[] = {
        {"HELP", &AdminSession::OnHelp},       {"USER", &AdminSession::OnUser},
        {"MAPPING", &AdminSession::OnMapping}, {"CONN", &AdminSession::OnConn},
        {"QUIT", &AdminSession::OnQuitAdmin},
    };
    if (!Dispatch(kAdmin, std::size(kAdmin), line, w, 0) && !RunExtension(line, w))
      Send(kUnrecognised);
  }
  if (sendFailed_) state_ = AdminState::Ended;
  // An ended session holds nothing, whatever its owner does next.
  if (state_ == AdminState::Ended) ReleaseConfigLock();
  return state_ != AdminState::Ended;
}

void AdminSession::OnLogin(std::string_view, const Words& w) {
  // Whether the id exists is not told until the password has been checked.
  userKnown_ = false;
  userId_.clear();
  if (w.size() > 1) {
    auto users = GetUsers();
    if (const UserRecord* rec = users->FindUser(w[1])) {
      userKnown_ = true;
      userId_ = rec->UserId;
    }
  }
  Send(kTypePassword);
  state_ = AdminState::Password;
}

void AdminSession::OnQLogin(std::string_view line, const Words& w) {
  quiet_ = true;
  OnLogin(line, w);
}

void AdminSession::OnQuitAuth(std::string_view, const Words&) {
  Log(2, kLogQuitAuth);
  Send(kBye);
  state_ = AdminState::Ended;
}

void AdminSession::OnPasswordLine(std::string_view password) {
  auto users = GetUsers();
  const UserRecord* rec = userKnown_ ? users->FindUser(userId_) : nullptr;
  const bool right = rec && CheckPassword(*rec, password);
  if (right && rec->Administrator) {
    if (!TakeConfigLock()) {
      Send(kBusy);
      userKnown_ = false;
      userId_.clear();
      state_ = AdminState::AuthUser;
      return;
    }
    ClearFailedLogons(*rec);
    userId_ = rec->UserId;
    Log(1, kLogLoggedOn, rec->UserId.c_str());
    Send(kLoggedIn);
    state_ = AdminState::Admin;
    return;
  }
  if (right) {
    Log(1, kLogNonAdmin, rec->UserId.c_str());
    GetClock().SleepMs(kRefusalDelayMs);
  } else {
    if (rec)
      FailedLogonDelay(*rec);
    else
      GetClock().SleepMs(kRefusalDelayMs);
    Log(1, kLogInvalidLogon);
  }
  Send(kInvalidLogon);
  state_ = AdminState::Ended;
}

// Replies of an extension's command go out as the session's own.
class AdminSession::ExtensionOutput : public LineOutput {
 public:
  explicit ExtensionOutput(AdminSession& session) : session_(session) {}
  bool Send(std::string_view text) override {
    session_.Send(text);
    return !session_.sendFailed_;
  }

 private:
  AdminSession& session_;
};

bool AdminSession::RunExtension(std::string_view line, const Words& w) {
  auto extensions = GetAdminExtensions();
  for (const AdminExtension& e : *extensions) {
    if (EqualsNoCase(w[0], e.word)) {
      ExtensionOutput out(*this);
      e.run(line, w, out);
      return true;
    }
  }
  return false;
}

void AdminSession::OnHelp(std::string_view, const Words& w) {
  auto extensions = GetAdminExtensions();
  if (w.size() < 2) {
    std::string text = kHelp;
    for (const AdminExtension& e : *extensions) text += e.helpLine;
    Send(text + kHelpEnd);
    return;
  }
  const char* text = nullptr;
  for (const AdminExtension& e : *extensions)
    if (EqualsNoCase(w[1], e.word)) text = e.helpText.c_str();
  if (EqualsNoCase(w[1], "USER"))
    text = kHelpUser;
  else if (EqualsNoCase(w[1], "MAPPING"))
    text = kHelpMapping;
  else if (EqualsNoCase(w[1], "CONN"))
    text = kHelpConn;
  if (!text) {
    Send(kNoHelp);
    return;
  }
  Send(text);
  Send(kHelpDone);
}

void AdminSession::OnUser(std::string_view line, const Words& w) {
  static const Command kUser[] = {
      {"LIST", &AdminSession::OnUserList},         {"DISPLAY", &AdminSession::OnUserDisplay},
      {"ADD", &AdminSession::OnUserAdd},           {"REMOVE", &AdminSession::OnUserRemove},
      {"PASSWORD", &AdminSession::OnUserPassword}, {"ADMIN", &AdminSession::OnUserAdmin},
      {"ASSISTANT", &AdminSession::OnUserAssistant},
  };
  if (!Dispatch(kUser, std::size(kUser), line, w, 1)) Send(kUnrecognised);
}

void AdminSession::OnMapping(std::string_view line, const Words& w) {
  static const Command kMapping[] = {
      {"DISPLAY", &AdminSession::OnMappingDisplay},
      {"ADD", &AdminSession::OnMappingAdd},
      {"REMOVE", &AdminSession::OnMappingRemove},
  };
  if (!Dispatch(kMapping, std::size(kMapping), line, w, 1)) Send(kUnrecognised);
}

void AdminSession::OnConn(std::string_view line, const Words& w) {
  static const Command kConn[] = {
      {"LIST", &AdminSession::OnConnList},       {"STATUS", &AdminSession::OnConnStatus},
      {"DISPLAY", &AdminSession::OnConnDisplay}, {"RENAME", &AdminSession::OnConnRename},
      {"LAN", &AdminSession::OnConnLan},         {"SOCKS", &AdminSession::OnConnSocks},
      {"PRIMARY", &AdminSession::OnConnPrimary}, {"START", &AdminSession::OnConnStart},
      {"STOP", &AdminSession::OnConnStop},
  };
  if (!Dispatch(kConn, std::size(kConn), line, w, 1)) Send(kUnrecognised);
}

void AdminSession::OnQuitAdmin(std::string_view, const Words&) {
  Log(3, kLogQuitAdmin);
  Send(kBye);
  state_ = AdminState::Ended;
}

}  // namespace qelta
