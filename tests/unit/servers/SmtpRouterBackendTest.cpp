// SmtpRouterBackendTest - the end of DATA through the real router: every
// copy of a message is stored, or none is, and what is stored is what was
// sent.
#include "servers/SmtpRouterBackend.h"

#include <gtest/gtest.h>

#include "servers/SmtpSession.h"
#include "store/NamingBatch.h"
#include "unit/router/DeliveryFixture.h"
#include "unit/servers/FakeSmtpBackend.h"

namespace qelta::testing {
namespace {

class SmtpRouterBackendTest : public DeliveryFixture {
 protected:
  void SetUp() override {
    DeliveryFixture::SetUp();
    SetUsers({"postmaster", "ann", "bob"});
  }
  // One whole SMTP transaction; the reply to the final dot.
  std::string Send(const std::string& from, const std::vector<std::string>& to,
                   const std::vector<std::string>& lines) {
    SmtpRouterBackend backend;
    RecordingSmtpOutput out;
    SmtpSessionOptions o;
    o.session = 1;
    o.hostName = "mail.example.org";
    SmtpSession session(backend, out, o);
    session.HandleLine("MAIL FROM:<" + from + ">");
    for (const std::string& r : to) session.HandleLine("RCPT TO:<" + r + ">");
    session.HandleLine("DATA");
    for (const std::string& l : lines) session.HandleDataLine(l, l.size(), true);
    session.HandleDataLine(".", 1, true);
    return out.Last();
  }
  size_t PartialFiles(const std::string& dir) const { return Files(dir, "~W*.TMP").size(); }
};

// A copy that cannot be written after another was: nothing of the message
// stays anywhere, so the sender's retry doubles nothing.
TEST_F(SmtpRouterBackendTest, FailedCopyTakesBackEveryOtherCopy) {
  WriteBytes(Path("bob"), "not a directory");  // bob's mailbox cannot be made
  EXPECT_EQ(Send("ann", {"ann", "bob", "joe@outside.net"}, {"Subject: s", "", "x"}),
            "451 Message not stored - local error\r\n");
  EXPECT_TRUE(Mailbox("ann").empty());
  EXPECT_EQ(PartialFiles("ann"), 0u);
  EXPECT_TRUE(Files("OutQueue", "*.TMP").empty());
  EXPECT_EQ(OutgoingCount(), 0);
  // The administrator's alert about it is a message of its own, and stays.
  const auto pm = Mailbox("postmaster");
  ASSERT_EQ(pm.size(), 1u);
  EXPECT_TRUE(Contains(pm[0], "Local Distribute to bob Failed"));
  EXPECT_EQ(IncomingCount(), 1);
  // The log says why, not a stale "completed successfully".
  const std::string errors = ReadBytes(Path("ERRORS.LOG"));
  const size_t at = errors.find("Message not stored - ");
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_NE(errors.substr(at, 40).find("267"), std::string::npos) << errors.substr(at, 100);
}

TEST_F(SmtpRouterBackendTest, ManyRecipientsEachGetTheWholeMessage) {
  std::vector<UserRecord> users = {User("postmaster")};
  std::vector<std::string> to;
  for (int i = 0; i < 100; ++i) {
    users.push_back(User("u" + std::to_string(i)));
    to.push_back("u" + std::to_string(i));
  }
  SetUsers(users);
  to.push_back("joe@outside.net");
  const std::string body(20000, 'b');
  ASSERT_EQ(Send("u0", to, {"Subject: many", "", body, "end"}), "250 OK\r\n");
  for (int i = 0; i < 100; ++i) {
    const auto box = Mailbox("u" + std::to_string(i));
    ASSERT_EQ(box.size(), 1u) << i;
    EXPECT_TRUE(Contains(box[0], "\r\n\r\n" + body + "\r\nend\r\n")) << i;
    EXPECT_EQ(PartialFiles("u" + std::to_string(i)), 0u);
  }
  EXPECT_EQ(IncomingCount(), 100);
  EXPECT_EQ(Queue().size(), 1u);
  EXPECT_EQ(OutgoingCount(), 1);
  // The lines held while the copies were made are all written before "250".
  const std::string log = MailLog();
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(log.find("u" + std::to_string(i) + " : "), std::string::npos) << i;
}

// In a batch large enough to be synced as a whole file system, a copy that
// cannot be named is kept too, and only the named ones are counted.
TEST_F(SmtpRouterBackendTest, LargeBatchKeepsTheCopyThatCannotBeNamed) {
  std::vector<UserRecord> users = {User("postmaster")};
  std::vector<std::string> to;
  for (int i = 0; i < 40; ++i) {
    users.push_back(User("u" + std::to_string(i)));
    to.push_back("u" + std::to_string(i));
    fs::create_directory(Path(to.back()));
  }
  SetUsers(users);
  FailNamingInForTesting(Path("u7"));
  EXPECT_EQ(Send("u0", to, {"Subject: large", "", "x"}), "250 OK\r\n");
  FailNamingInForTesting("");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Mailbox("u" + std::to_string(i)).size(), i == 7 ? 0u : 1u) << i;
  EXPECT_EQ(Files("u7", "~R*.TMP").size(), 1u);
  EXPECT_EQ(Mailbox("postmaster").size(), 1u);  // the alert about it
  EXPECT_EQ(IncomingCount(), 39 + 1);
  EXPECT_EQ(RetryPendingNames(), 0u);
  EXPECT_EQ(Mailbox("u7").size(), 1u);
  EXPECT_EQ(IncomingCount(), 40 + 1);
}

// What was sent is what is stored: long lines, lone CRs and NULs.
TEST_F(SmtpRouterBackendTest, LinesAreStoredAsSent) {
  const std::string longLine(9500, 'L');
  const std::string odd("a\0b\rc", 5);
  ASSERT_EQ(Send("ann", {"bob", "joe@outside.net"}, {"Subject: s", "", longLine, odd}), "250 OK\r\n");
  const auto box = Mailbox("bob");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_TRUE(Contains(box[0], "\r\n" + longLine + "\r\n" + odd + "\r\n"));
  ASSERT_EQ(Queue().size(), 1u);
  EXPECT_TRUE(Contains(Queue()[0], "\r\n" + longLine + "\r\n" + odd + "\r\n"));
}

// This machine's own names are local however they are written.
TEST_F(SmtpRouterBackendTest, OwnDomainsWrittenOtherwiseAreLocal) {
  ASSERT_EQ(Send("joe@outside.net", {"ann@example.org.", "postmaster@localhost", "bob@[127.0.0.1]"},
                 {"Subject: s", "", "x"}),
            "250 OK\r\n");
  EXPECT_EQ(Mailbox("ann").size(), 1u);
  EXPECT_EQ(Mailbox("postmaster").size(), 1u);
  EXPECT_EQ(Mailbox("bob").size(), 1u);
  EXPECT_TRUE(Files("OutQueue", "*.TMP").empty());
}

// A report that has nowhere to go does not turn the message into a "451"
// its sender would retry for days.
TEST_F(SmtpRouterBackendTest, UndeliverableReportDoesNotRefuseTheMessage) {
  settings_.DefaultUser = "nobody";
  Publish();
  EXPECT_EQ(Send("stranger", {"nosuchuser"}, {"Subject: s", "", "x"}), "250 OK\r\n");
  EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "no mailbox can take it"));
}

// Once one copy is named the message is taken ("250"); a copy that cannot
// be named then is kept, alerted, and named by a later try or the next start.
TEST_F(SmtpRouterBackendTest, CopyThatCannotBeNamedIsKeptAndNamedLater) {
  fs::create_directory(Path("ann"));
  FailNamingInForTesting(Path("ann"));  // ann's mailbox takes no name
  EXPECT_EQ(Send("bob", {"ann", "bob"}, {"Subject: kept", "", "x"}), "250 OK\r\n");
  EXPECT_EQ(Mailbox("bob").size(), 1u);
  const auto ready = Files("ann", "~R*.TMP");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(Contains(ReadBytes(ready[0]), "Subject: kept"));
  EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "kept for a later retry"));

  EXPECT_EQ(RetryPendingNames(), 1u);  // still failing: still kept
  EXPECT_EQ(Files("ann", "~R*.TMP").size(), 1u);

  // A later delivery tries again once names can be made.
  FailNamingInForTesting("");
  EXPECT_EQ(RetryPendingNames(), 0u);
  EXPECT_TRUE(Files("ann", "~R*.TMP").empty());
  const auto box = Mailbox("ann");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_TRUE(Contains(box[0], "Subject: kept"));
  EXPECT_EQ(WaitingCount("ann"), 1);

  // One left by an earlier run is named at start-up.
  WriteBytes(Path("bob/~RI-~W77.TMP"), Number(5) + "Subject: earlier\r\n\r\ny\r\n");
  EXPECT_EQ(NameReadyCopies(Path("")), 1u);
  EXPECT_EQ(Mailbox("bob").size(), 2u);
  EXPECT_TRUE(Files("bob", "~R*.TMP").empty());
}

TEST_F(SmtpRouterBackendTest, BatchDiscardedOrDestroyedLeavesNothing) {
  const std::string path = Path("partial");
  for (bool discard : {false, true}) {
    {
      NamingBatch batch;
      EXPECT_EQ(NamingBatch::Current(), &batch);
      WriteBytes(path, "x");
      batch.Add(path, "I");
      if (discard) batch.Discard();
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(NamingBatch::Current(), nullptr);
  }
}

// AUTH goes through the logon throttle: by user and by the caller.
TEST_F(SmtpRouterBackendTest, AuthLogonsAreThrottledByUserAndAddress) {
  SmtpRouterBackend laptop("10.0.0.1"), desk("10.0.0.2"), other("10.0.0.3");
  UserRecord out;
  struct Step {
    SmtpRouterBackend* from;
    const char* user;
    const char* password;
    int64_t advanceMs;
    bool admitted;
  } steps[] = {
      {&laptop, "ann", "wrong", 0, false},
      {&desk, "ann", "pw", 0, false},        // ann is delayed a second, everywhere
      {&laptop, "bob", "pw", 0, false},      // and so is the laptop, for everyone
      {&other, "bob", "pw", 0, true},
      {&desk, "ann", "pw", 1000, true},
      {&laptop, "nobody", "x", 0, false},    // an unknown name counts for the address:
      {&laptop, "bob", "pw", 1999, false},   // its second failure, two seconds
      {&laptop, "bob", "pw", 1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.user) + "/" + s.password);
    clock_.Advance(s.advanceMs);
    EXPECT_EQ(s.admitted, s.from->CheckLogin(s.user, s.password, out));
    if (s.admitted) {
      EXPECT_EQ(out.UserId, s.user);
    }
  }
}

}  // namespace
}  // namespace qelta::testing
