// AdminSessionTest - the administration server's engine on a real store:
// log-on and its delays, ConfigLock, and the USER, MAPPING and CONN
// commands with their replies, checked against what was saved.
#include "servers/AdminSession.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <thread>

#include "core/Locks.h"
#include "net/Socket.h"
#include "store/MappingFile.h"
#include "core/LogonThrottle.h"
#include "unit/servers/LineSessionFixture.h"

namespace qelta::testing {
namespace {

class AdminSessionTest : public LineSessionFixture {
 protected:
  // A session logged in as Postmaster, greeting and log-on replies taken.
  void LogIn(AdminSession& s) {
    s.Greet();
    ASSERT_TRUE(s.HandleLine("QLOGIN postmaster"));
    ASSERT_TRUE(s.HandleLine("trove"));
    ASSERT_EQ(AdminState::Admin, s.State());
    out_.Take();
  }
  std::string Say(AdminSession& s, std::string_view line) {
    s.HandleLine(line);
    return out_.Take();
  }
  struct Step {
    const char* line;
    const char* reply;
  };
  // Says each line in turn and checks its reply.
  void Expect(AdminSession& s, std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.line);
      EXPECT_EQ(step.reply, Say(s, step.line));
    }
  }
  StringOutput out_;
};

TEST_F(AdminSessionTest, EchoModesFollowLoginAndQLogin) {
  AdminSession login(out_, 1);
  EXPECT_EQ(EchoAll, login.EchoModeForNextLine());
  login.HandleLine("LOGIN Postmaster");
  EXPECT_EQ(EchoMask, login.EchoModeForNextLine());
  login.HandleLine("trove");
  EXPECT_EQ(EchoAll, login.EchoModeForNextLine());

  AdminSession quiet(out_, 2);
  quiet.HandleLine("QLOGIN Postmaster");
  EXPECT_EQ(EchoNone, quiet.EchoModeForNextLine());
}

TEST_F(AdminSessionTest, LockIsTakenOnlyAfterTheRightPasswordAndKeptUntilTheEnd) {
  {
    AdminSession s(out_, 1);
    s.Greet();
    s.HandleLine("LOGIN postmaster");
    EXPECT_EQ("200 QELTA Admin Server - Hello who are you (type LOGIN <userid>)\r\n"
              "200 Now type your password\r\n",
              out_.Take());
    EXPECT_TRUE(ConfigLockIsFree()) << "a caller at the password prompt holds nothing";
    s.HandleLine("trove");
    EXPECT_EQ("200 Successful login. Go ahead. Type HELP for help\r\n", out_.Take());
    EXPECT_FALSE(ConfigLockIsFree());
    s.HandleLine("QUIT");
    EXPECT_EQ("200 Bye\r\n", out_.Take());
    EXPECT_TRUE(ConfigLockIsFree()) << "an ended session holds nothing";
  }
  EXPECT_TRUE(ConfigLockIsFree());
}

TEST_F(AdminSessionTest, BusyWhileAnotherThreadHoldsTheLock) {
  std::mutex m;
  std::unique_lock<std::mutex> hold(m);
  std::thread other([&] {
    std::lock_guard<std::recursive_mutex> config(ConfigLock());
    std::lock_guard<std::mutex> wait(m);
  });
  while (ConfigLockIsFree()) std::this_thread::yield();
  AdminSession s(out_, 1);
  s.HandleLine("QLOGIN postmaster");
  out_.Take();
  EXPECT_TRUE(s.HandleLine("trove"));
  EXPECT_EQ("400 Properties currently busy. Please retry\r\n", out_.Take());
  EXPECT_EQ(AdminState::AuthUser, s.State());
  hold.unlock();
  other.join();
  s.HandleLine("QLOGIN postmaster");
  s.HandleLine("trove");
  EXPECT_EQ(AdminState::Admin, s.State());
}

TEST_F(AdminSessionTest, RefusedLogonsEndAtOnceAndPendingDelaysRefuseUnchecked) {
  // Each line is one session from `address`; `advanceMs` passes before it.
  struct Case {
    const char* what;
    int64_t advanceMs;
    const char* address;
    const char* user;
    const char* password;
    int64_t waitMs;         // the session's own wait before its answer
    bool admitted;
    uint32_t failedLogons;  // of postmaster afterwards
  } cases[] = {
      {"right password, not an administrator", 0, "10.0.0.1", "alice", "secret", 5000, false, 0},
      {"unknown user", 0, "10.0.0.1", "nobody", "x", 0, false, 0},
      {"first wrong password", 0, "10.0.0.2", "postmaster", "wrong", 0, false, 1},
      {"the right one during the one-second delay, elsewhere", 500, "10.0.0.3", "postmaster", "trove", 0,
       false, 1},
      {"after the delay", 600, "10.0.0.3", "postmaster", "trove", 0, true, 0},
      {"wrong again", 0, "10.0.0.2", "postmaster", "wrong", 0, false, 1},
      {"a guess while delayed is not counted", 0, "10.0.0.2", "postmaster", "wrong", 0, false, 1},
      {"second failure in a row: two seconds", 1100, "10.0.0.5", "postmaster", "wrong", 0, false, 2},
      {"still delayed after one", 1100, "10.0.0.4", "postmaster", "trove", 0, false, 2},
      {"free after two", 1000, "10.0.0.4", "postmaster", "trove", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.Advance(c.advanceMs);
    AdminSession s(out_, 1, c.address);
    s.HandleLine(std::string("QLOGIN ") + c.user);
    out_.Take();
    const int64_t before = clock_.NowMs();
    EXPECT_EQ(c.admitted, s.HandleLine(c.password));
    EXPECT_EQ(c.waitMs, clock_.NowMs() - before);
    EXPECT_EQ(c.admitted ? "200 Successful login. Go ahead. Type HELP for help\r\n"
                         : "500 Invalid Logon - Connection Terminated\r\n",
              out_.Take());
    EXPECT_EQ(c.admitted ? AdminState::Admin : AdminState::Ended, s.State());
    EXPECT_EQ(c.failedLogons, logon::FailedCount("postmaster"));
  }
}

TEST_F(AdminSessionTest, AuthUserCommands) {
  AdminSession s(out_, 1);
  EXPECT_TRUE(s.HandleLine(""));
  EXPECT_EQ("", out_.Take());
  s.HandleLine("HELP");
  EXPECT_EQ("500 Unrecognised command. Type LOGIN <username>\r\n", out_.Take());
  EXPECT_FALSE(s.HandleLine("quit"));
  EXPECT_EQ("200 Bye\r\n", out_.Take());
}

TEST_F(AdminSessionTest, UserCommands) {
  AdminSession s(out_, 1);
  LogIn(s);
  Expect(s, {
      {"USER LIST",
       " *OutQueue                  0\r\n Postmaster           Admin 0\r\n alice                      0\r\n"
       " bob                        0\r\n200 OK\r\n"},
      {"USER ADD", "500 Invalid Syntax - USER ADD <user> <password>\r\n"},
      {"USER ADD carol", "500 Invalid Syntax - USER ADD <user> <password>\r\n"},
      {"USER ADD ALICE pw", "502 User Already Exists\r\n"},
      {"USER ADD ../up pw", "500 Invalid user name\r\n"},
      {"USER ADD .hidden pw", "500 Invalid user name\r\n"},
      {"USER ADD outqueue pw", "500 Invalid user name\r\n"},
      {"USER ADD abcdefghijabcdefghijabcdefghijabc pw", "500 Invalid user name\r\n"},
      // The list keeps 16 characters: a longer password is refused, not cut.
      {"USER ADD carol c4rolpasswordislong", "500 Password too long - at most 16 characters\r\n"},
      {"USER ADD carol c4rolpassword16c", "200 User Added OK\r\n"},
      {"USER DISPLAY carol",
       " UserId: carol\r\n Admin: No\r\n PasswordLength: 16\r\n Assistant: \r\n SendOnlyToAsst: No\r\n"
       " Pending: 0\r\n200 OK\r\n"},
      {"USER DISPLAY zed", "501 User doesn't exist\r\n"},
      {"USER PASSWORD carol", "500 Invalid Syntax - USER PASSWORD <user> <newpassword>\r\n"},
      {"USER PASSWORD zed pw", "501 User doesn't exist\r\n"},
      {"USER PASSWORD carol newpasswordof17ch", "500 Password too long - at most 16 characters\r\n"},
      {"USER PASSWORD carol newpw", "200 Password changed OK\r\n"},
      {"USER ADMIN carol", "500 Invalid Syntax - USER ADMIN <user> ON|OFF\r\n"},
      {"USER ADMIN postmaster OFF", "503 Can't Modify status of currently logged on adminstrator\r\n"},
      {"USER ADMIN zed ON", "501 User doesn't exist\r\n"},
      {"USER ADMIN carol maybe", "500 Invalid Syntax - USER ADMIN <user> ON|OFF\r\n"},
      {"USER ADMIN carol on", "200 Admin Status Set\r\n"},
      {"USER ADMIN carol OFF", "200 Admin Status Cleared\r\n"},
      {"USER ASSISTANT", "500 Invalid Syntax - USER ASSISTANT <user> [<assistant>] [ONLY]\r\n"},
      {"USER ASSISTANT alice carol SOMETIMES",
       "500 Invalid Syntax - USER ASSISTANT <user> [<assistant>] [ONLY]\r\n"},
      {"USER ASSISTANT alice carol ONLY", "200 Assistant changed OK\r\n"},
      {"USER REMOVE", "500 Invalid Syntax - USER REMOVE <user>\r\n"},
      {"USER REMOVE POSTMASTER", "503 Can't Remove Currently logged on adminstrator\r\n"},
      {"USER REMOVE bob", "505 Can't Remove Recipient of Unknown User Messages\r\n"},
      {"USER REMOVE zed", "501 User doesn't exist\r\n"},
      {"USER FROB", "500 Unrecognised command\r\n"},
  });
  // What the replies said is what USER.LST holds.
  ASSERT_TRUE(LoadUsers());
  const UserRecord* carol = GetUsers()->FindUser("carol");
  ASSERT_NE(nullptr, carol);
  EXPECT_EQ("newpw", carol->Password);
  EXPECT_FALSE(carol->Administrator);
  EXPECT_TRUE(fs::is_directory(Path("carol")));
  const UserRecord* alice = GetUsers()->FindUser("alice");
  EXPECT_EQ("carol", alice->Assistant);
  EXPECT_TRUE(alice->SendOnlyToAssistant);
  EXPECT_FALSE(fs::exists(base_ + "/../up"));
}

TEST_F(AdminSessionTest, RemovingAUserMovesItsMappingsAndClearsAssistants) {
  settings_.DefaultUser = "bob";
  settings_.UnknownErrorsTo = "";
  Publish();
  AdminSession s(out_, 1);
  LogIn(s);
  EXPECT_EQ("200 Assistant changed OK\r\n", Say(s, "USER ASSISTANT bob alice ONLY"));
  EXPECT_EQ("200 Mapping Added OK\r\n", Say(s, "MAPPING ADD sales alice"));
  EXPECT_EQ("200 Mapping Added OK\r\n", Say(s, "MAPPING ADD help bob"));
  EXPECT_EQ("201 User Deleted OK - Some Mappings changed\r\n", Say(s, "USER REMOVE alice"));
  EXPECT_EQ("504 Can't Remove Default User\r\n", Say(s, "USER REMOVE bob@example.org"));
  ASSERT_TRUE(LoadUsers());
  ASSERT_TRUE(LoadMappings());
  EXPECT_EQ(nullptr, GetUsers()->FindUser("alice"));
  EXPECT_EQ("", GetUsers()->FindUser("bob")->Assistant);
  EXPECT_FALSE(GetUsers()->FindUser("bob")->SendOnlyToAssistant);
  ASSERT_EQ(2u, GetMappings()->Size());
  EXPECT_EQ((MailboxMapping{"sales", "bob"}), GetMappings()->Records()[0]);
  EXPECT_EQ((MailboxMapping{"help", "bob"}), GetMappings()->Records()[1]);
  EXPECT_FALSE(fs::exists(Path("alice")));
}

TEST_F(AdminSessionTest, AFailedSaveIsNotReportedAsDone) {
  AdminSession s(out_, 1);
  LogIn(s);
  BreakUserSaves();
  EXPECT_EQ("500 Changes could not be saved\r\n", Say(s, "USER ADD carol pw"));
  EXPECT_EQ("500 Changes could not be saved\r\n", Say(s, "USER PASSWORD alice other"));
  EXPECT_EQ(nullptr, GetUsers()->FindUser("carol"));
  EXPECT_EQ("secret", GetUsers()->FindUser("alice")->Password);
  BreakMappingSaves();
  EXPECT_EQ("500 Changes could not be saved\r\n", Say(s, "MAPPING ADD sales alice"));
  EXPECT_TRUE(GetMappings()->Empty());
}

TEST_F(AdminSessionTest, MappingCommands) {
  AdminSession s(out_, 1);
  LogIn(s);
  Expect(s, {
      {"MAPPING ADD sales", "500 Invalid Syntax - MAPPING ADD <address> <mailbox>\r\n"},
      {"MAPPING ADD sales nobody", "501 Mailbox Doesn't Exist\r\n"},
      {"MAPPING ADD sales ALICE", "200 Mapping Added OK\r\n"},
      {"MAPPING ADD Sales alice", "502 Mapping already exists\r\n"},
      {"MAPPING ADD *@far.example *remote", "200 Mapping Added OK\r\n"},
      {"MAPPING ADD sales bob", "200 Mapping Added OK\r\n"},
      {"MAPPING DISPLAY",
       " alice                sales\r\n *REMOTE              *@far.example\r\n bob                  sales\r\n"
       "200 OK\r\n"},
      {"MAPPING DISPLAY ADDRESS SALES", " alice\r\n bob\r\n200 OK\r\n"},
      {"MAPPING DISPLAY ADDRESS", "500 Invalid Syntax - MAPPING DISPLAY ADDRESS <address>\r\n"},
      {"MAPPING DISPLAY MAILBOX *REMOTE", " *@far.example\r\n200 OK\r\n"},
      {"MAPPING DISPLAY MAILBOX", "500 Invalid Syntax - MAPPING DISPLAY MAILBOX <mailbox>\r\n"},
      {"MAPPING DISPLAY OTHER", "500 Unrecognised command\r\n"},
      {"MAPPING REMOVE sales", "500 Invalid Syntax - MAPPING REMOVE <address> <mailbox>\r\n"},
      {"MAPPING REMOVE sales carol", "501 Mapping doesn't exist\r\n"},
      {"MAPPING REMOVE SALES Alice", "200 Mapping Removed OK\r\n"},
  });
  ASSERT_TRUE(LoadMappings());
  ASSERT_EQ(2u, GetMappings()->Size());
  EXPECT_EQ((MailboxMapping{"*@far.example", "*REMOTE"}), GetMappings()->Records()[0]);
  EXPECT_EQ((MailboxMapping{"sales", "bob"}), GetMappings()->Records()[1]);
}

TEST_F(AdminSessionTest, ConnectionCommands) {
  AdminSession s(out_, 1);
  LogIn(s);
  Expect(s, {
      {"CONN START 12", "501 Invalid Connection ID\r\n"},
      {"CONN START -1", "501 Invalid Connection ID\r\n"},
      {"CONN START 99999999999999", "501 Invalid Connection ID\r\n"},
      {"CONN START x", "500 Invalid Syntax - CONN START <number>\r\n"},
      {"CONN START -", "500 Invalid Syntax - CONN START <number>\r\n"},
      {"CONN START 1-2", "500 Invalid Syntax - CONN START <number>\r\n"},
      {"CONN START", "500 Invalid Syntax - CONN START <number>\r\n"},
      {"CONN START 1", "507 This connection is unused!\r\n"},
      {"CONN START 3", "200 OK Connection Started\r\n"},
      {"CONN STOP", "200 OK Connections stopped\r\n"},
      {"CONN PRIMARY 3 NO", "506 There must be at least one PRIMARY connection\r\n"},
      {"CONN PRIMARY 3 MAYBE", "500 Invalid Syntax - CONN PRIMARY <number> YES|NO\r\n"},
      {"CONN PRIMARY 0 YES", "200 OK Connection PRIMARY status modified\r\n"},
      {"CONN PRIMARY 3 no", "200 OK Connection PRIMARY status modified\r\n"},
      {"CONN SOCKS 3", "500 Invalid Syntax - CONN SOCKS <number> YES|NO\r\n"},
      {"CONN SOCKS 3 YES", "200 OK Connection SOCKS status modified\r\n"},
      {"CONN LAN 10", "501 Invalid Connection ID\r\n"},
      {"CONN LAN 3", "200 OK Connection set to LAN access\r\n"},
      {"CONN RENAME 3", "500 Invalid Syntax - CONN RENAME <number> <name>\r\n"},
      {"CONN RENAME 3 The   long name of this link", "200 OK Connection renamed\r\n"},
      {"CONN DISPLAY 3",
       " Connection: 3\r\n Name: The   long name of t\r\n Lan/Ras: No\r\n UseSocks: Yes\r\n Primary: No\r\n"},
      {"CONN STATUS",
       " Connection: 0\r\n Name: \r\n State: Idle\r\n Redial: 0 of 1\r\n\r\n"
       " Connection: 3\r\n Name: The   long name of t\r\n State: Idle\r\n Redial: 0 of 1\r\n\r\n200 OK\r\n"},
      {"CONN FROB", "500 Unrecognised command\r\n"},
  });
  ServerSettings stored;
  ASSERT_TRUE(LoadSettings(stored));
  EXPECT_EQ("The   long name of t", stored.Connections[3].Name);
  EXPECT_EQ(0u, stored.Connections[3].Primary);
  EXPECT_EQ(1u, stored.Connections[0].Primary);
  EXPECT_EQ(1u, stored.Connections[3].UseSOCKSServer);
}

TEST_F(AdminSessionTest, DialUpConnectionDisplay) {
  ConnectionConfig& c = settings_.Connections[0];
  c.Name = "Dial";
  c.Use = 1;
  c.Connection = "provider";
  c.UserName = "me";
  c.Password = "12345";
  c.Retries = 3;
  c.RetryInterval = 2;
  c.Timeout = 4;
  c.AutoRasConnect = 1;
  c.AutoConnectPeriod = 15;
  c.AutoRasConnections = "work;home";
  Publish();
  AdminSession s(out_, 1);
  LogIn(s);
  EXPECT_EQ(" Connection: 0\r\n Name: Dial\r\n Lan/Ras: Yes\r\n UseSocks: No\r\n Primary: No\r\n"
            "RASConnection: provider\r\nRASUsername: me\r\nRASPasswordLength: 5\r\nRetries: 3\r\n"
            "RetryInterval: 2\r\nTimeout: 4\r\nAutoConnect: Yes\r\nAutoConnectPeriod: 15\r\n"
            "AutoConnectConnections: work;home\r\n",
            Say(s, "CONN DISPLAY 0"));
}

TEST_F(AdminSessionTest, Help) {
  AdminSession s(out_, 1);
  LogIn(s);
  std::string conn = Say(s, "help conn");
  EXPECT_EQ(0u, conn.find(" CONN START <number>"));
  EXPECT_TRUE(conn.ends_with(" NOTE: Connection numbering is 0-9, (NOT 1-10).\r\n\r\n200 Help completed\r\n"));
  EXPECT_TRUE(Say(s, "HELP").ends_with("\r\n200 Type HELP <subject> for more help\r\n"));
  EXPECT_EQ("500 No help available on that subject\r\n", Say(s, "HELP ME"));
}

TEST(ConnectionNumberTest, OnlyDigitsWithAnOptionalSign) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"0", true, 0},   {"9", true, 9},   {"12", true, 12}, {"-3", true, -3},
               {"", false, 0},   {"-", false, 0},  {"1-2", false, 0}, {"3x", false, 0},
               {"+1", false, 0}, {" 1", false, 0}, {"1234567890", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int v = -99;
    EXPECT_EQ(c.ok, ParseConnectionNumber(c.text, v));
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
  }
}

}  // namespace
}  // namespace qelta::testing
