// PasswordSession - the password server's protocol engine.
#include "servers/PasswordSession.h"

#include <cstdarg>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogonThrottle.h"
#include "core/String.h"
#include "servers/PasswordTexts.h"
#include "store/StoreNames.h"
#include "store/UserFile.h"
#include "store/UserList.h"

namespace qelta {

using namespace password_texts;

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as control
// characters. With it, a tab (0x09) is refused while the UTF-8 bytes 0xC3 0xA9 pass.
bool HasBlankOrControl(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

PasswordSession::PasswordSession(LineOutput& output, int32_t session, std::string address)
    : output_(output), session_(session), address_(std::move(address)) {}

// After one failed send, later texts are dropped. Handlers need not check for this, because
// HandleLine turns the flag into the Ended state once they return.
void PasswordSession::Send(std::string_view text) {
  if (sendFailed_) return;
  if (!output_.Send(text)) sendFailed_ = true;
}

void PasswordSession::Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(1000, fmt, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign typed by the client is not read as a
  // format again.
  LogSession(level, kServerName, session_, "%s", text.c_str());
}

bool PasswordSession::Greet() {
  Send(kGreeting);
  return !sendFailed_;
}

void PasswordSession::Abort() {
  // A session that has already ended logs no abort.
  if (state_ == PasswordState::Ended) return;
  Log(0, kLogAbort);
  state_ = PasswordState::Ended;
}

bool PasswordSession::HandleLine(std::string_view line) {
  if (state_ == PasswordState::Ended) return false;
  Words w = SplitWords(line);
  if (w.empty()) return true;  // an empty line gets no reply
  // One table per state, so a command is known only in its own state: PASS before USER gets the
  // unrecognised reply, and after a successful USER the name cannot be changed.
  static const Command kAuthUser[] = {
      {"USER", &PasswordSession::OnUser},
      {"QUIT", &PasswordSession::OnQuitAuthUser},
  };
  static const Command kAuthPass[] = {
      {"PASS", &PasswordSession::OnPass},
      {"QUIT", &PasswordSession::OnQuitAuthPass},
  };
  static const Command kTransaction[] = {
      {"NEWPASS", &PasswordSession::OnNewPass},
      {"QUIT", &PasswordSession::OnQuitTransaction},
  };
  const Command* table = kAuthUser;
  size_t count = std::size(kAuthUser);
  if (state_ == PasswordState::AuthPass) {
    table = kAuthPass;
    count = std::size(kAuthPass);
  } else if (state_ == PasswordState::Transaction) {
    table = kTransaction;
    count = std::size(kTransaction);
  }
  bool handled = false;
  // The table is chosen before the loop, so a handler that changes state_ does not affect the
  // current search; handled then stops it.
  for (size_t i = 0; i < count && !handled; ++i) {
    if (EqualsNoCase(w[0], table[i].word)) {
      (this->*table[i].handler)(line, w);
      handled = true;
    }
  }
  if (!handled) {
    if (state_ == PasswordState::AuthUser) {
      Send(kUnrecognisedAuth);
    } else {
      // In the two login states the unknown word is answered but not logged. The copy supplies the
      // terminating NUL that %s needs.
      if (state_ == PasswordState::Transaction) Log(1, kLogUnrecognised, std::string(w[0]).c_str());
      Send(kUnrecognised);
    }
  }
  // Checked last so that a lost reply ends the session whatever state the handler chose.
  if (sendFailed_) state_ = PasswordState::Ended;
  return state_ != PasswordState::Ended;
}

void PasswordSession::OnUser(std::string_view, const Words& w) {
  // USER without a name is treated as an unknown user; the state stays AuthUser, so the client may
  // try again.
  const UserRecord* rec = w.size() > 1 ? GetUsers()->FindUser(w[1]) : nullptr;
  if (!rec) {
    Log(1, kLogUnknownUser);
    Send(kUnknownUser);
    return;
  }
  // Keeps the stored spelling, not the typed one; PASS and NEWPASS look the record up again by
  // this id.
  userId_ = rec->UserId;
  Log(1, kLogUserEntered, rec->UserId.c_str());
  Send(kEnterPassword);
  state_ = PasswordState::AuthPass;
}

void PasswordSession::OnQuitAuthUser(std::string_view, const Words&) {
  Log(2, kLogQuitAuthUser);
  Send(kBye);
  state_ = PasswordState::Ended;
}

void PasswordSession::OnPass(std::string_view, const Words& w) {
  auto users = GetUsers();
  const UserRecord* rec = users->FindUser(userId_);
  const std::string_view given = w.size() > 1 ? w[1] : std::string_view();
  // Asked before the password is compared. A refusal sends the same reply as a wrong password and
  // ends the session, so only the log tells them apart.
  if (!logon::Check(userId_, address_)) {
    Log(2, kLogDelayed);
    Send(kIncorrect);
    state_ = PasswordState::Ended;
    return;
  }
  // A user removed since USER has no record and takes the failure path below, just like a wrong
  // password.
  if (rec && CheckPassword(*rec, given)) {
    logon::Succeeded(userId_, address_);
    Log(3, kLogPasswordRight);
    Send(kTypeNewPass);
    state_ = PasswordState::Transaction;
    return;
  }
  // Guessing is slowed as at every other log-on.
  logon::Failed(userId_, address_);
  Log(2, kLogIncorrect);
  Send(kIncorrect);
  state_ = PasswordState::Ended;
}

void PasswordSession::OnQuitAuthPass(std::string_view, const Words&) {
  Log(3, kLogQuitAuthPass);
  Send(kBye);
  state_ = PasswordState::Ended;
}

void PasswordSession::OnQuitTransaction(std::string_view, const Words&) {
  Log(3, kLogQuitTransaction);
  Send(kBye);
  state_ = PasswordState::Ended;
}

// Checks run from the old password through length and characters to the lock, and each refusal
// leaves the state at Transaction so the client can retry. Success does too, until QUIT.
void PasswordSession::OnNewPass(std::string_view line, const Words& w) {
  // The whole rest of the line, so "a b" is seen and refused, not cut to "a".
  std::string_view rest = RestAfterWords(line, 1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  const std::string_view given = w.size() > 1 ? rest : std::string_view();
  const UserRecord* rec = GetUsers()->FindUser(userId_);
  if (!rec) {
    Send(kNotSaved);
    return;
  }
  // Compared first, so repeating an old password of two characters is answered as a match, not as
  // too short.
  if (given == rec->Password) {
    Log(3, kLogMatchesOld);
    Send(kMatchesOld);
    return;
  }
  // NEWPASS with no argument has size 0 and ends here, unless the old password is empty too and
  // already matched above.
  if (given.size() < kMinPasswordLength) {
    Log(3, kLogTooShort);
    Send(kTooShort);
    return;
  }
  // "a b" has three characters and passes the length test, so this is where it is refused.
  if (HasBlankOrControl(given)) {
    Send(kBadCharacters);
    return;
  }
  if (given.size() > kPasswordMax) {
    Log(3, kLogTooLong);
    Send(kTooLong);
    return;
  }
  if (!TakeConfigLockWithin(kLockWaitMs)) {
    // Busy, or shutting down: nothing is saved that the caller is not told.
    Log(2, kLogBusy);
    Send(kBusy);
    return;
  }
  // The lock is already held, and adopt_lock only takes over its release on each return below.
  // Locking again would succeed on this recursive mutex but leave one hold behind.
  std::lock_guard<std::recursive_mutex> config(ConfigLock(), std::adopt_lock);
  Log(3, kLogNewPassOk);
  // Starts from the whole record because UpdateUser is given a complete one; only the password
  // differs.
  UserRecord changed = *rec;
  changed.Password = std::string(given);
  const std::string id = rec->UserId;
  // The client sees kAccepted only after this returns true.
  if (!ChangeUsers([&](UserList& list) { return list.UpdateUser(id, changed); })) {
    Send(kNotSaved);
    return;
  }
  Log(3, kLogCommitted);
  Send(kAccepted);
}

}  // namespace qelta
