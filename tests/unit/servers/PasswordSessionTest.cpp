// PasswordSessionTest - the password server's engine on a real store.
#include "servers/PasswordSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/Locks.h"
#include "core/LogonThrottle.h"
#include "unit/servers/LineSessionFixture.h"

namespace qelta::testing {
namespace {

class PasswordSessionTest : public LineSessionFixture {
 protected:
  // Returns only the reply to this line, provided earlier output was taken before. The result of
  // HandleLine is dropped, so a test that needs it calls HandleLine directly.
  std::string Say(PasswordSession& s, std::string_view line) {
    s.HandleLine(line);
    return out_.Take();
  }
  StringOutput out_;
};

TEST_F(PasswordSessionTest, Conversation) {
  PasswordSession s(out_, 1);
  s.Greet();
  EXPECT_EQ("200 QELTA - Hello who are you (type USER <userid>)\r\n", out_.Take());
  // The steps share one session and depend on their order. An accepted password leaves it open for
  // another change. The lengths mark the limits: "ab" is too short and "abc" passes, 17 letters
  // are too many and 16 pass.
  struct Step {
    const char* line;
    const char* reply;
  } steps[] = {
      {"", ""},
      {"PASS x", "500 Unrecognised command. Type USER <username>\r\n"},
      {"USER zed", "500 Unknown user\r\n"},
      {"user ALICE", "200 Now enter your password (type PASS <password>)\r\n"},
      {"NEWPASS x", "500 Unrecognised command\r\n"},
      {"PASS secret", "200 Now type NEWPASS <new password>\r\n"},
      {"NEWPASS secret", "500 New password matches old password - please retry\r\n"},
      {"NEWPASS ab", "500 New password is too short - please retry\r\n"},
      {"NEWPASS two words",
       "500 New password may not contain spaces or control characters - please retry\r\n"},
      {"NEWPASS tab\there", "500 New password may not contain spaces or control characters - please retry\r\n"},
      {"NEWPASS abc", "200 New password accepted - Thanks\r\n"},
      {"NEWPASS abcdefghijklmnopq", "500 New password is too long (at most 16 characters) - please retry\r\n"},
      {"NEWPASS abcdefghijklmnop", "200 New password accepted - Thanks\r\n"},
      {"STAT", "500 Unrecognised command\r\n"},
      {"QUIT", "200 Bye\r\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(step.reply, Say(s, step.line));
  }
  EXPECT_EQ(PasswordState::Ended, s.State());
  // Reloading from the file shows that the last accepted password was saved, not just published in
  // memory.
  ASSERT_TRUE(LoadUsers());
  EXPECT_EQ("abcdefghijklmnop", GetUsers()->FindUser("alice")->Password);
}

TEST_F(PasswordSessionTest, WrongPasswordEndsAndDelaysTheNextTry) {
  {
    PasswordSession s(out_, 1, "10.0.0.9");
    s.HandleLine("USER bob");
    out_.Take();
    // False means that the conversation is over and the connection is to be closed.
    EXPECT_FALSE(s.HandleLine("PASS nope"));
    EXPECT_EQ("500 Incorrect Password - Connection Terminated\r\n", out_.Take());
    EXPECT_EQ(1u, logon::FailedCount("bob"));
  }
  // The right password within the delay, from anywhere, is refused unchecked.
  for (int64_t advance : {0, 1000}) {
    clock_.Advance(advance);
    PasswordSession s(out_, 2, "10.0.0.8");
    s.HandleLine("USER bob");
    out_.Take();
    s.HandleLine("PASS b0bpw");
    EXPECT_EQ(advance == 0 ? "500 Incorrect Password - Connection Terminated\r\n"
                           : "200 Now type NEWPASS <new password>\r\n",
              out_.Take());
  }
  // The successful logon has cleared the count.
  EXPECT_EQ(0u, logon::FailedCount("bob"));
}

TEST_F(PasswordSessionTest, NewPassWaitsAboutASecondForAnAdministratorThenSaysBusy) {
  PasswordSession s(out_, 1);
  s.HandleLine("USER alice");
  s.HandleLine("PASS secret");
  out_.Take();
  std::mutex m;
  std::unique_lock<std::mutex> hold(m);
  // The lock must be held by another thread, since ConfigLock is recursive and would let this one
  // in again. The admin thread takes it and then blocks on m, which keeps it held until hold is
  // released.
  std::thread admin([&] {
    std::lock_guard<std::recursive_mutex> config(ConfigLock());
    std::lock_guard<std::mutex> wait(m);
  });
  while (ConfigLockIsFree()) std::this_thread::yield();
  // The wait is measured on the test clock: at least 1000 ms and less than 1100.
  const int64_t before = clock_.NowMs();
  EXPECT_EQ("500 Properties currently busy - please retry\r\n", Say(s, "NEWPASS better"));
  EXPECT_GE(clock_.NowMs() - before, 1000);
  EXPECT_LT(clock_.NowMs() - before, 1100);
  // Being busy is no failure of the session, so the same client may retry.
  EXPECT_EQ(PasswordState::Transaction, s.State());
  // Shutdown begun during the wait: nothing is saved the caller is not told.
  SetShuttingDown();
  EXPECT_EQ("500 Properties currently busy - please retry\r\n", Say(s, "NEWPASS better"));
  hold.unlock();
  // Once the thread is joined the lock is free, so the next busy reply can come only from the
  // shutdown flag.
  admin.join();
  EXPECT_EQ("500 Properties currently busy - please retry\r\n", Say(s, "NEWPASS better"));
  ResetShutdownStateForTesting();
  ASSERT_TRUE(LoadUsers());
  EXPECT_EQ("secret", GetUsers()->FindUser("alice")->Password);
  EXPECT_EQ("200 New password accepted - Thanks\r\n", Say(s, "NEWPASS better"));
}

TEST_F(PasswordSessionTest, FailedSaveKeepsTheOldPassword) {
  PasswordSession s(out_, 1);
  s.HandleLine("USER alice");
  s.HandleLine("PASS secret");
  out_.Take();
  // Done after the logon, so that only the save made by NEWPASS meets the obstacle.
  BreakUserSaves();
  EXPECT_EQ("500 New password could not be saved - please retry\r\n", Say(s, "NEWPASS better"));
  // Both copies must keep the old password: first the published list in memory, then, after the
  // reload, the file.
  EXPECT_EQ("secret", GetUsers()->FindUser("alice")->Password);
  ASSERT_TRUE(LoadUsers());
  EXPECT_EQ("secret", GetUsers()->FindUser("alice")->Password);
}

}  // namespace
}  // namespace qelta::testing
