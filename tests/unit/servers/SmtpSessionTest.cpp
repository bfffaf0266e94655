// SmtpSessionTest - the SMTP engine on a real outgoing queue with the
// router faked: replies, relay rules, the queue file and its fate, and the
// failures that must leave nothing behind.
#include "servers/SmtpSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/Locks.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "servers/SmtpData.h"
#include "servers/SmtpUrgent.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MailboxMapping.h"
#include "store/UserList.h"
#include "unit/core/OpenDescriptors.h"
#include "unit/net/NetTestSupport.h"
#include "unit/servers/FakeSmtpBackend.h"
#include "unit/servers/SmtpFixture.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::OpenDescriptorsIn;
using testing_support::ReadFile;
using testing_support::SmtpFixture;

// The defaults give a plain user with options 0 and limit 0, so a test names just what it needs.
// Carol's limit of 1, for instance, is passed by a 2000-byte body and not by a one-word one.
UserRecord User(const char* id, uint8_t options = 0, uint16_t maxKb = 0) {
  UserRecord u;
  u.UserId = id;
  u.Options = options;
  u.MaxOutgoingSize = maxKb;
  return u;
}

// Tests drive one session at a time through Open, Say, Message and Send, with no socket or line
// reader involved. The session writes its replies to out_ and hands local delivery, size errors
// and monitor copies to backend_, while the queue files, counters and logs are real. Users,
// mappings, settings and the urgent flag are shared by the whole process, so SetUp and TearDown
// have to put them back.
class SmtpSessionTest : public SmtpFixture {
 protected:
  void SetUp() override {
    SmtpFixture::SetUp();
    // The flag outlives a session, so one left set by an earlier test would make the priority test
    // pass or fail for the wrong reason.
    SetUrgentPending(false);
    ChangeSettings([](ServerSettings& s) {
      s.LocalDomains = "example.com";
      s.DefaultDomain = "example.com";
      s.RefuseSMTPConnections = "";
    });
    // Each user stands for one rule: alice and dave are unrestricted, bob may not send to the
    // Internet, and carol is both monitored and limited in size. Changing a record here shifts the
    // expected replies of several tests.
    auto users = std::make_shared<UserList>();
    users->AddUser(User("alice"));
    users->AddUser(User("dave"));
    users->AddUser(User("bob", kUserNoInternetMail));
    users->AddUser(User("carol", kUserMonitorMessages, 1));
    PublishUsers(users);
  }
  void TearDown() override {
    // The session goes first, while its directory, users and mappings are still in place, because
    // ending it may still have a queue file to remove.
    session_.reset();
    // Some tests switch unnamed files off for the whole process; without this the next test would
    // silently run on the fallback path.
    AllowUnnamedFilesForTesting(true);
    PublishUsers(std::make_shared<UserList>());
    PublishMappings(std::make_shared<MappingList>());
    SmtpFixture::TearDown();
  }

  // Replaces the current session. The new one is built before the assignment destroys the old one,
  // so a test that needs the old one finished first must reset session_ itself. The greeting is
  // left as the last reply.
  SmtpSession& Open(bool remoteCaller = false, bool dialUp = false) {
    SmtpSessionOptions o;
    o.session = 7;
    o.hostName = "mail.example.com";
    // A dial-up call is by nature a remote one, so Open(false, true) still gives a remote caller.
    o.remoteCaller = remoteCaller || dialUp;
    o.dialUpCall = dialUp;
    // Shows up as "0000abcd" in the Message-Id the session makes, which LocalAndRemoteRecipient
    // compares literally.
    o.volumeSerial = 0xABCD;
    session_ = std::make_unique<SmtpSession>(backend_, out_, o);
    session_->Greet();
    return *session_;
  }
  std::string Say(const std::string& line) {
    // Clearing first keeps an earlier reply from passing for the answer to this line. The result
    // of HandleLine is dropped, so tests that care whether the call goes on call it directly.
    out_.replies.clear();
    session_->HandleLine(line);
    return out_.Last();
  }
  // Data lines (each ended with CR LF), then the final dot; the last reply.
  std::string Message(const std::vector<std::string>& lines) {
    // Everything before the final dot should be silent, so the last reply is the verdict on the
    // whole message.
    out_.replies.clear();
    // Lines are passed as they stand on the wire: a caller that wants a leading dot stored has to
    // double it, as "..dotted" does.
    for (const std::string& l : lines) session_->HandleDataLine(l, l.size(), true);
    session_->HandleDataLine(".", 1, true);
    return out_.Last();
  }
  // MAIL, the RCPTs, DATA and the message; the final reply.
  std::string Send(const std::string& from, const std::vector<std::string>& to,
                   const std::vector<std::string>& lines) {
    // MAIL must succeed here, which also means the previous transaction has to be over. The RCPT
    // replies go unchecked, so a refused recipient shows itself only if none is left and DATA is
    // not answered with 354.
    EXPECT_EQ(Say("MAIL FROM:<" + from + ">").substr(0, 3), "250");
    for (const std::string& r : to) Say("RCPT TO:<" + r + ">");
    EXPECT_EQ(Say("DATA"), "354 Start Mail input, end with <CRLF>.<CRLF>\r\n");
    return Message(lines);
  }
  // The default pattern takes in both the "T" files of messages still arriving and the "Q" files
  // of queued ones, so an empty result means that neither is left.
  std::vector<std::string> QueueFiles(const char* pattern = "*.TMP") {
    std::vector<std::string> names;
    for (const DirEntry& e : ListFiles(OutQueueDir(), pattern)) names.push_back(e.name);
    return names;
  }
  std::string OnlyQueueFile() {
    std::vector<std::string> q = QueueFiles();
    // An ASSERT cannot be used in a function that returns a value. With no file the result is an
    // empty string, so callers that cut a piece from it check its size first.
    EXPECT_EQ(q.size(), 1u);
    return q.empty() ? std::string() : ReadFile(JoinPath(OutQueueDir(), q[0]));
  }

  FakeSmtpBackend backend_;
  RecordingSmtpOutput out_;
  // Declared after backend_ and out_ so that it is destroyed before them, since the session works
  // on both.
  std::unique_ptr<SmtpSession> session_;
};

// On a file system without unnamed files the message arrives in a "T" file.
TEST_F(SmtpSessionTest, LocalAndRemoteRecipient) {
  AllowUnnamedFilesForTesting(false);
  Open();
  EXPECT_EQ(out_.Last(), "220 mail.example.com QELTA SMTP Server Ready\r\n");
  EXPECT_EQ(Say("HELO pc1"), "250 mail.example.com QELTA SMTP Server - Hello pc1, pleased to meet you\r\n");
  EXPECT_EQ(Say("MAIL FROM:<alice@example.com>"), "250 <alice@example.com>... Sender ok\r\n");
  // The file exists from MAIL on, before any recipient is known, and has its "T" name until the
  // message is complete.
  ASSERT_EQ(QueueFiles("T*.TMP").size(), 1u);
  EXPECT_EQ(Say("RCPT TO:<dave@example.com>"), "250 <dave@example.com>... Recipient ok\r\n");
  EXPECT_EQ(Say("RCPT TO:<friend@remote.org>"), "250 <friend@remote.org>... Recipient ok\r\n");
  EXPECT_EQ(Say("DATA"), "354 Start Mail input, end with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(Message({"From: Alice <alice@example.com>", "Subject: Lunch", "", "Noon?"}), "250 OK\r\n");

  // The local recipient goes to the router and the remote one to the queue, so a single message
  // takes both ways.
  ASSERT_EQ(backend_.routed.size(), 1u);
  EXPECT_EQ(backend_.routed[0].names, std::vector<std::string>{"dave@example.com"});
  EXPECT_EQ(backend_.routed[0].sender, "alice@example.com");
  EXPECT_EQ(backend_.routed[0].subject, "Lunch");
  EXPECT_EQ(OutgoingCount(), 1);
  EXPECT_TRUE(QueueFiles("T*.TMP").empty());
  ASSERT_EQ(QueueFiles("Q*.TMP").size(), 1u);

  const std::string q = OnlyQueueFile();
  ASSERT_GT(q.size(), 100u);
  // The file opens with the sender in a field of 100 bytes filled up with NULs: 17 characters of
  // address and 83 NULs. The envelope lines start at byte 100.
  EXPECT_EQ(q.substr(0, 100), "alice@example.com" + std::string(100 - 17, '\0'));
  const std::string rest = q.substr(100);
  // Envelope lines carry a mark in front, "*" for a recipient and "!" for DATA, and the message
  // text follows directly, beginning with the Received line the server adds.
  const std::string expectedStart =
      "*RCPT TO:<friend@remote.org>\r\n"
      "!DATA\r\n"
      "Received: by mail.example.com (QELTA) with SMTP; ";
  EXPECT_EQ(rest.substr(0, expectedStart.size()), expectedStart);
  // The client sent no Message-Id, so one is added after its last header line and before the blank
  // line. Its time part is fixed because the fixture controls the clock.
  EXPECT_NE(rest.find("\r\nFrom: Alice <alice@example.com>\r\nSubject: Lunch\r\n"
                      "Message-Id: <QELTA1.2.5.20231114221320.000.7.1.0000abcd@mail.example.com>\r\n"
                      "\r\nNoon?\r\n"),
            std::string::npos)
      << rest;
  // The first recipient line starts at 0, so searching from 10 skips it. A second hit would mean
  // that dave, already served locally, is queued as well.
  EXPECT_EQ(rest.find("*RCPT TO:", 10), std::string::npos);

  std::string mailLog = ReadFile(GetLogPaths().Mail);
  EXPECT_NE(mailLog.find("Sent Mail to QELTA for Local:<dave@example.com> (Lunch)"), std::string::npos);
  EXPECT_NE(mailLog.find("Sent Mail to QELTA for Remote:<friend@remote.org> (Lunch)"), std::string::npos);
}

// Whether the file system gives unnamed files or not, a message whose
// recipients are all local leaves nothing in OutQueue, named or open, and
// one with a remote recipient stays as exactly one whole "Q" file; the local
// copies are routed from the same text either way.
TEST_F(SmtpSessionTest, QueueFileIsNamedOnlyWhenTheMessageStays) {
  struct Case {
    bool unnamed;
    std::vector<std::string> to;
    // Number of "Q" files expected. As the table has at most one remote recipient per case, it is
    // also the number of remote recipients, which the test uses further down.
    size_t queued;
  };
  const Case cases[] = {
      {true, {"dave"}, 0},
      {true, {"dave", "alice"}, 0},
      {true, {"dave", "friend@remote.org"}, 1},
      {true, {"friend@remote.org"}, 1},
      {false, {"dave"}, 0},
      {false, {"dave", "friend@remote.org"}, 1},
  };
  const std::string dir = OutQueueDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unnamed " << c.unnamed << ", " << c.to.size() << " recipients, "
                                    << c.queued << " queued");
    // Clears with "*" because the count after the message also uses "*": a file left by the case
    // before would be counted with this one.
    for (const DirEntry& e : ListFiles(dir, "*")) ::unlink(JoinPath(dir, e.name).c_str());
    AllowUnnamedFilesForTesting(c.unnamed);
    backend_.routed.clear();
    // The counter runs on over the cases, so only the difference tells what this message added.
    const int64_t before = OutgoingCount();
    Open();
    EXPECT_EQ(Say("MAIL FROM:<alice@example.com>").substr(0, 3), "250");
    // While the message arrives only a fallback file has a name.
    EXPECT_EQ(QueueFiles("T*.TMP").size(), c.unnamed ? 0u : 1u);
    // An unnamed file cannot be seen in a listing, but its open descriptor proves that the message
    // is being written in this directory.
    EXPECT_EQ(OpenDescriptorsIn(dir), 1u);
    for (const std::string& r : c.to) Say("RCPT TO:<" + r + ">");
    EXPECT_EQ(Say("DATA").substr(0, 3), "354");
    EXPECT_EQ(Message({"Subject: s", "", "line one", "..dotted"}), "250 OK\r\n");
    // Destroying the session before the checks makes an open descriptor or a leftover "T" file a
    // real leak and not just work in progress.
    session_.reset();

    EXPECT_EQ(OpenDescriptorsIn(dir), 0u);
    EXPECT_TRUE(QueueFiles("T*.TMP").empty());
    EXPECT_EQ(QueueFiles("*").size(), c.queued);
    EXPECT_EQ(OutgoingCount() - before, int64_t(c.queued));
    // More recipients than remote ones means at least one is local. For dave and friend, 2 > 1
    // expects one routing call; for friend alone, 1 > 1 is false and expects none.
    const bool local = c.to.size() > c.queued;
    ASSERT_EQ(backend_.routed.size(), local ? 1u : 0u);
    if (c.queued == 1) {
      const std::string q = OnlyQueueFile();
      EXPECT_EQ(q.substr(0, 17), "alice@example.com");
      EXPECT_NE(q.find("*RCPT TO:<friend@remote.org>\r\n!DATA\r\n"), std::string::npos);
      // The 21 bytes are the blank line ending the header (2), "line one" with its CR LF (10) and
      // ".dotted" with its CR LF (9). The doubled dot from the wire has lost one dot.
      EXPECT_EQ(q.substr(q.size() - 21), "\r\nline one\r\n.dotted\r\n");
    }
  }
}

TEST_F(SmtpSessionTest, OnlyLocalRecipientsLeaveNothingQueued) {
  Open();
  EXPECT_EQ(Send("alice@example.com", {"dave", "Mailer_Daemon@example.com"}, {"Subject: hi", "", "x"}),
            "250 OK\r\n");
  ASSERT_EQ(backend_.routed.size(), 1u);
  // Mailer_Daemon is not in the user list and still counts as local. Both recipients go to the
  // router in one call, not one call each.
  EXPECT_EQ(backend_.routed[0].names, (std::vector<std::string>{"dave", "Mailer_Daemon"}));
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
  EXPECT_NE(MainLog().find("SMTP - 7: No remote Recipients - Removing queue file"), std::string::npos);
}

TEST_F(SmtpSessionTest, CommandRecognitionAndOrder) {
  struct Case {
    const char* line;
    const char* reply;  // nullptr: no reply at all
  };
  // The rows run on one session and build on each other, so their order matters. After MAIL, DATA
  // is answered "Need RCPT" as long as no RCPT was tried, but "No valid recipients" once the ones
  // tried have failed. RSET then closes the transaction, and RCPT needs a new MAIL.
  const Case cases[] = {
      {"", nullptr},
      {"QUIT ", "500 Command Unrecognised\r\n"},
      {"EHLO", "500 Command Unrecognised\r\n"},
      {"STARTTLS now", "500 Command Unrecognised\r\n"},
      {"HELO", "500 Command Unrecognised\r\n"},
      {"noop", "250 OK\r\n"},
      {"RCPT TO:<dave>", "503 Need MAIL before RCPT\r\n"},
      {"DATA", "503 Need MAIL\r\n"},
      {"mail from:<alice>", "250 <alice>... Sender ok\r\n"},
      {"MAIL FROM:<alice>", "503 Already send MAIL\r\n"},
      {"DATA", "503 Need RCPT\r\n"},
      {"RCPT TO:<>", "501 Recipient address missing\r\n"},
      {"RCPT TO:<dave", "501 Recipient address missing\r\n"},
      {"DATA", "554 No valid recipients\r\n"},
      {"RCPT TO: dave ", "250 <dave>... Recipient ok\r\n"},
      {"RSET", "250 OK\r\n"},
      {"RCPT TO:<dave>", "503 Need MAIL before RCPT\r\n"},
  };
  Open();
  for (const Case& c : cases) {
    out_.replies.clear();
    EXPECT_TRUE(session_->HandleLine(c.line)) << c.line;
    if (c.reply == nullptr) {
      // An empty line must be passed over without a reply; answering it would put the client's
      // count of replies out of step with its commands.
      EXPECT_TRUE(out_.replies.empty()) << c.line;
    } else {
      EXPECT_EQ(out_.Last(), c.reply) << c.line;
    }
  }
  // RSET removed the transaction's file.
  EXPECT_TRUE(QueueFiles().empty());
  out_.replies.clear();
  // False tells the caller to close the connection; the rows above, errors included, all return
  // true.
  EXPECT_FALSE(session_->HandleLine("QUIT"));
  EXPECT_EQ(out_.Last(), "221 mail.example.com QELTA Server Closing Connection\r\n");
  std::string log = MainLog();
  EXPECT_NE(log.find("Unrecognised Command STARTTLS now Entered"), std::string::npos);
  // An address without angle brackets is accepted, as in "RCPT TO: dave ", and just noted in the
  // log.
  EXPECT_NE(log.find("RCPT TO: didn't have <>"), std::string::npos);
}

TEST_F(SmtpSessionTest, AddressesThatCannotBeDeliveredAreRefused) {
  struct Case {
    // A std::string rather than a char pointer, because a NUL inside the line would end a plain C
    // string and the rest would never reach the session.
    std::string line;
    const char* reply;
  };
  // The rows share one session. The first two MAILs are refused and open no transaction, so the
  // third can still succeed; the empty sender "<>" is valid and opens the one that the RCPT rows
  // need. Refused recipients do not end it, as the last row shows.
  const Case cases[] = {
      {std::string("MAIL FROM:<a\0@outside.test>", 26), "501 NUL character in command\r\n"},
      {"MAIL FROM:<a@b@c>", "501 <a@b@c>... Bad address syntax\r\n"},
      {"MAIL FROM:<>", "250 <>... Sender ok\r\n"},
      {"RCPT TO:<bad address@@>", "501 <bad address@@>... Bad address syntax\r\n"},
      {"RCPT TO:<a@b@c>", "501 <a@b@c>... Bad address syntax\r\n"},
      {"RCPT TO:<x@@y>", "501 <x@@y>... Bad address syntax\r\n"},
      {"RCPT TO:<x@>", "501 <x@>... Bad address syntax\r\n"},
      {"RCPT TO:<@y>", "501 <@y>... Bad address syntax\r\n"},
      {"RCPT TO:<x@a..b>", "501 <x@a..b>... Bad address syntax\r\n"},
      {std::string("RCPT TO:<x\0@a>", 15), "501 NUL character in command\r\n"},
      {"RCPT TO:<friend@remote.org.>", "250 <friend@remote.org.>... Recipient ok\r\n"},
      {"RCPT TO:<\"odd name\"@remote.org>", "250 <\"odd name\"@remote.org>... Recipient ok\r\n"},
      {"RCPT TO:<x@[192.0.2.1]>", "250 <x@[192.0.2.1]>... Recipient ok\r\n"},
      {"RCPT TO:<@relay.org:friend@remote.org>", "250 <@relay.org:friend@remote.org>... Recipient ok\r\n"},
      {"RCPT TO:<dave>", "250 <dave>... Recipient ok\r\n"},
  };
  Open();
  for (const Case& c : cases) EXPECT_EQ(Say(c.line), c.reply) << c.line;
}

TEST_F(SmtpSessionTest, RecipientLimitPerMessage) {
  ChangeSettings([](ServerSettings& s) { s.SmtpMaxRecipients = 3; });
  Open();
  Say("MAIL FROM:<alice@example.com>");
  EXPECT_EQ(Say("RCPT TO:<dave>"), "250 <dave>... Recipient ok\r\n");
  EXPECT_EQ(Say("RCPT TO:<a@remote.org>"), "250 <a@remote.org>... Recipient ok\r\n");
  EXPECT_EQ(Say("RCPT TO:<bob@example.com>"), "250 <bob@example.com>... Recipient ok\r\n");
  EXPECT_EQ(Say("RCPT TO:<b@remote.org>"), "452 Too many recipients\r\n");
  EXPECT_EQ(Say("DATA").substr(0, 3), "354");
  EXPECT_EQ(Message({"Subject: s", "", "b"}), "250 OK\r\n");
  EXPECT_EQ(OnlyQueueFile().find("b@remote.org"), std::string::npos);
}

// A line too long to take refuses the whole message; nothing of it is kept.
TEST_F(SmtpSessionTest, OverlongDataLineRefusesTheWholeMessage) {
  Open();
  Say("MAIL FROM:<alice@example.com>");
  Say("RCPT TO:<friend@remote.org>");
  Say("DATA");
  out_.replies.clear();
  const std::string line(kSmtpDataLineMax, 'x');
  session_->HandleDataLine("Subject: s", 10, true);
  session_->HandleDataLine("", 0, true);
  // The length is given apart from the text, and it is the length that marks the line as too long:
  // the text holds exactly the maximum, but the stated length is 5 more.
  session_->HandleDataLine(line, line.size() + 5, true);
  session_->HandleDataLine("after", 5, true);
  // The client is still sending, so the refusal has to wait for the final dot; a reply now would
  // be taken for the answer to something else.
  EXPECT_TRUE(out_.replies.empty());
  session_->HandleDataLine(".", 1, true);
  EXPECT_EQ(out_.Last(), "552 Line too long - message not stored\r\n");
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(backend_.routed.empty());
  // The session goes on.
  EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, {"Subject: s", "", "b"}), "250 OK\r\n");

  // So does a header field that unfolds past its bound: refused, not cut.
  std::vector<std::string> folded = {"References: <a@pc>"};
  // The leading blank makes the line a continuation of References. A piece is 60006 characters,
  // 60000 plus 6 for the blank, the brackets and "@pc".
  const std::string piece = " <" + std::string(60000, 'r') + "@pc>";
  // Stops at the first n whose pieces together exceed the bound, so the unfolded value is too long
  // whatever kSmtpHeaderValueMax is set to.
  for (size_t n = 0; n * piece.size() <= kSmtpHeaderValueMax; ++n) folded.push_back(piece);
  folded.push_back("");
  folded.push_back("b");
  // The accepted message above left a "Q" file; it is removed so that the check below speaks for
  // the refused one alone.
  for (const auto& q : QueueFiles()) std::remove(JoinPath(OutQueueDir(), q).c_str());
  EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, folded),
            "552 Header too long - message not stored\r\n");
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(SmtpSessionTest, RelayRules) {
  struct Case {
    uint32_t mode;
    bool remoteCaller;
    const char* from;
    const char* to;
    const char* reply;
  };
  // Mode 0 lets everything through, mode 1 refuses a remote caller a remote recipient, and mode 2
  // asks for a local sender even from the LAN. A local recipient is accepted in each row that has
  // one. Bob is stopped by his own user option, not by the mode, and so gets a different reply.
  const Case cases[] = {
      {1, true, "x@remote.org", "friend@remote.org", "550 Relaying not allowed!\r\n"},
      {1, true, "x@remote.org", "dave@example.com", "250 <dave@example.com>... Recipient ok\r\n"},
      {1, false, "x@remote.org", "friend@remote.org", "250 <friend@remote.org>... Recipient ok\r\n"},
      {0, true, "x@remote.org", "friend@remote.org", "250 <friend@remote.org>... Recipient ok\r\n"},
      {1, false, "bob@example.com", "friend@remote.org",
       "550 <friend@remote.org>... Recipient not local - access denied\r\n"},
      {1, false, "bob@example.com", "dave", "250 <dave>... Recipient ok\r\n"},
      {2, false, "x@remote.org", "friend@remote.org", "550 Relaying not allowed!\r\n"},
      {2, false, "x@remote.org", "dave", "250 <dave>... Recipient ok\r\n"},
      {2, false, "alice@example.com", "friend@remote.org", "250 <friend@remote.org>... Recipient ok\r\n"},
  };
  for (const Case& c : cases) {
    ChangeSettings([&](ServerSettings& s) { s.RelayMode = c.mode; });
    Open(c.remoteCaller);
    Say(std::string("MAIL FROM:<") + c.from + ">");
    EXPECT_EQ(Say(std::string("RCPT TO:<") + c.to + ">"), c.reply)
        << "mode " << c.mode << " remote " << c.remoteCaller << " " << c.from << " -> " << c.to;
    // Ends the session under the settings it ran with, before the next case changes the mode.
    session_.reset();
  }
  std::string log = MainLog();
  EXPECT_NE(log.find("Attempted relay (1) from x@remote.org to friend@remote.org"), std::string::npos);
  EXPECT_NE(log.find("User bob@example.com attempting to send to non-local user friend@remote.org - rejected"),
            std::string::npos);
  EXPECT_NE(log.find("Attempted relay (2) from x@remote.org to friend@remote.org"), std::string::npos);
}

TEST_F(SmtpSessionTest, SenderMappedToAUserIsThatUser) {
  // "boss" is no user, but maps uniquely to bob, who may not send out.
  auto maps = std::make_shared<MappingList>();
  maps->AddMapping({"boss", "bob"});
  PublishMappings(maps);
  Open();
  Say("MAIL FROM:<boss@example.com>");
  EXPECT_EQ(Say("RCPT TO:<friend@remote.org>"),
            "550 <friend@remote.org>... Recipient not local - access denied\r\n");
  EXPECT_NE(MainLog().find("Uniquely resolve mapping boss to bob"), std::string::npos);

  // Two mappings of the name resolve to nobody.
  maps = std::make_shared<MappingList>(*maps);
  // Added to a copy, since the first list is already published and may be in use; the change takes
  // effect when the copy is published.
  maps->AddMapping({"boss", "alice"});
  PublishMappings(maps);
  // Mode 2 makes the three outcomes differ: resolving to bob would give "access denied", resolving
  // to alice would be accepted, and resolving to nobody gives the relay refusal.
  ChangeSettings([](ServerSettings& s) { s.RelayMode = 2; });
  Open();
  Say("MAIL FROM:<boss@example.com>");
  EXPECT_EQ(Say("RCPT TO:<friend@remote.org>"), "550 Relaying not allowed!\r\n");
  EXPECT_NE(MainLog().find("Multiple mappings from boss - can't resolve uniquely"), std::string::npos);
}

TEST_F(SmtpSessionTest, FromHeaderSetsTheSenderOnlyWhenItHasAnAddress) {
  struct Case {
    const char* from;
    const char* sender;
  };
  const Case cases[] = {
      {"From: Alice Smith <smith@example.com>", "smith@example.com"},
      {"From: just a name", "alice@example.com"},
      {"From:", "alice@example.com"},
  };
  for (const Case& c : cases) {
    Open();
    EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, {c.from, "", "b"}), "250 OK\r\n");
    const std::vector<std::string> q = QueueFiles();
    ASSERT_EQ(q.size(), 1u);
    const std::string path = JoinPath(OutQueueDir(), q[0]);
    // Compares one byte past the address, the first NUL of the padding, so that a longer sender
    // beginning the same way does not pass.
    EXPECT_EQ(ReadFile(path).substr(0, std::strlen(c.sender) + 1), std::string(c.sender) + '\0') << c.from;
    ::unlink(path.c_str());
  }
}

TEST_F(SmtpSessionTest, RefusedHeloEndsTheCallAndEmptyEntriesRefuseNobody) {
  // The list holds an empty entry at each end and a blank one in the middle. An empty text is
  // found in any string, so taking such an entry seriously would refuse all callers.
  ChangeSettings([](ServerSettings& s) { s.RefuseSMTPConnections = ";relay.badisp.example; ;"; });
  Open();
  EXPECT_EQ(Say("HELO pc1.example.com"),
            "250 mail.example.com QELTA SMTP Server - Hello pc1.example.com, pleased to meet you\r\n");
  out_.replies.clear();
  // The entry matches inside the host name and without regard to case:
  // "smtp3.RELAY.BadIsp.example" contains "relay.badisp.example".
  EXPECT_FALSE(session_->HandleLine("HELO smtp3.RELAY.BadIsp.example"));
  EXPECT_EQ(out_.Last(), "421 QELTA SMTP Server refusing connection\r\n");
  EXPECT_NE(MainLog().find("Refusing connection for \"HELO smtp3.RELAY.BadIsp.example\"!"), std::string::npos);
}

TEST_F(SmtpSessionTest, SizeLimitAndSignatureApplyToMailFromTheLan) {
  ChangeSettings([](ServerSettings& s) { s.StandardSig = "-- \r\n\r\nSent from the office\r\n"; });
  Open();
  const std::string body(2000, 'x');
  // The client still gets "250 OK" for the oversized message. It is dropped afterwards, and the
  // sender learns of it through the size error handed to the backend.
  EXPECT_EQ(Send("carol@example.com", {"friend@remote.org"}, {"Subject: big", "", body}), "250 OK\r\n");
  EXPECT_EQ(backend_.sizeErrors, std::vector<std::string>{"carol@example.com"});
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);

  // Within the limit: queued, with the signature's non-empty lines at the end.
  Open();
  EXPECT_EQ(Send("carol@example.com", {"friend@remote.org"}, {"Subject: small", "", "short"}), "250 OK\r\n");
  // Still the one error from the first message: the backend is shared by both sessions and was not
  // cleared.
  EXPECT_EQ(backend_.sizeErrors.size(), 1u);
  const std::string q = OnlyQueueFile();
  const std::string tail = "\r\nshort\r\n-- \r\nSent from the office\r\n";
  ASSERT_GT(q.size(), tail.size());
  EXPECT_EQ(q.substr(q.size() - tail.size()), tail);
}

// A provider calling over the dial-up link: its arrival is signalled, and
// the LAN users' size limit and signature do not apply to what it brings.
TEST_F(SmtpSessionTest, CallOverTheDialUpLink) {
  // The event belongs to the process and stays set until it is reset, so it is cleared before each
  // Open whose effect is checked.
  SmtpArrivalEvent().Reset();
  ChangeSettings([](ServerSettings& s) {
    // The caller is remote and so is the recipient, so a stricter mode could refuse the recipient
    // before size or signature came into play.
    s.RelayMode = 0;
    s.StandardSig = "office signature";
  });
  Open(true, true);
  EXPECT_TRUE(SmtpArrivalEvent().IsSet());
  SmtpArrivalEvent().Reset();
  // Same sender and body size as the message that the size limit drops for a LAN caller; here it
  // must reach the queue.
  EXPECT_EQ(Send("carol@example.com", {"friend@remote.org"}, {"Subject: big", "", std::string(2000, 'x')}),
            "250 OK\r\n");
  EXPECT_TRUE(backend_.sizeErrors.empty());
  EXPECT_EQ(OnlyQueueFile().find("office signature"), std::string::npos);

  Open();
  EXPECT_FALSE(SmtpArrivalEvent().IsSet());
}

TEST_F(SmtpSessionTest, OutgoingMonitorCopies) {
  struct Case {
    uint32_t monitoring;
    const char* from;
    const char* name;  // nullptr: no copy
  };
  const Case cases[] = {
      {0x10101, "carol@example.com", "carol"},  // selected, carol has the flag
      {0x10101, "alice@example.com", nullptr},  // selected, alice has not
      {0x10201, "alice@example.com", "alice"},  // all
      {0x10201, "x@remote.org", nullptr},       // all, but not a local sender
      {0x10001, "carol@example.com", nullptr},  // none
  };
  for (const Case& c : cases) {
    ChangeSettings([&](ServerSettings& s) {
      s.Monitoring = c.monitoring;
      s.MonitoringTarget = "postmaster";
      // With relaying open no row is refused at RCPT, so a missing copy is down to the monitoring
      // rules alone.
      s.RelayMode = 0;
    });
    // The backend outlives the sessions, and a copy from the row before would otherwise be counted
    // again.
    backend_.monitored.clear();
    Open();
    Send(c.from, {"friend@remote.org"}, {"Subject: plans", "", "b"});
    if (c.name == nullptr) {
      EXPECT_TRUE(backend_.monitored.empty()) << c.monitoring << " " << c.from;
    } else {
      ASSERT_EQ(backend_.monitored.size(), 1u) << c.monitoring << " " << c.from;
      EXPECT_EQ(backend_.monitored[0].name, c.name);
      EXPECT_EQ(backend_.monitored[0].subject, std::string("{Mon-Outgoing-") + c.name + "} plans");
    }
  }
}

TEST_F(SmtpSessionTest, QueuedPriorityMessageAsksForAConnection) {
  struct Case {
    const char* header;
    bool mailServer;
    bool urgent;
  };
  const Case cases[] = {
      {"X-Priority: 1 (Highest)", true, true},
      {"Priority: urgent", true, true},
      {"Priority: normal", true, false},
      {"Priority: urgent", false, false},
  };
  for (const Case& c : cases) {
    SetUrgentPending(false);
    ChangeSettings([&](ServerSettings& s) {
      s.UsePriority = 1;
      s.MailServers.resize(1);
      // An empty server name means there is nowhere to connect to, so even an urgent message must
      // not ask for a connection.
      s.MailServers[0].Pop3Server = c.mailServer ? "pop.isp.example" : "";
    });
    Open();
    Send("alice@example.com", {"friend@remote.org"}, {c.header, "", "b"});
    // The flag is read after the session has ended, so the test does not depend on whether the
    // request is made at the final dot or at the end of the call.
    session_->End();
    EXPECT_EQ(UrgentPending(), c.urgent) << c.header << " " << c.mailServer;
  }
  EXPECT_NE(MainLog().find("Priority Message Received - Triggering Connection"), std::string::npos);
}

TEST_F(SmtpSessionTest, UnfinishedMessageIsRemovedAtSessionEnd) {
  Open();
  Say("MAIL FROM:<alice@example.com>");
  Say("RCPT TO:<friend@remote.org>");
  Say("DATA");
  session_->HandleDataLine("Subject: cut off", 16, true);
  session_->Abort();
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
  std::string log = MainLog();
  EXPECT_NE(log.find("SMTP - 7: Abort"), std::string::npos);
  EXPECT_NE(log.find("SMTP - 7: Killing Incomplete File"), std::string::npos);
}

// A MAIL whose queue file cannot be made opens no transaction.
TEST_F(SmtpSessionTest, QueueFileThatCannotBeMadeOpensNoTransaction) {
  { std::ofstream(JoinPath(dir_.Path(), "OutQueue")) << "not a directory"; }
  // A plain file now holds the name of the queue directory, so neither the directory nor a file in
  // it can be made.
  Open();
  EXPECT_EQ(Say("MAIL FROM:<alice@example.com>"), "452 Can't open file\r\n");
  EXPECT_FALSE(session_->MailGiven());
  EXPECT_EQ(Say("RCPT TO:<dave>"), "503 Need MAIL before RCPT\r\n");
  EXPECT_NE(MainLog().find("Cant open Queue file"), std::string::npos);
}

// Writes fail past a small file size limit, as on a full disk.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, logs included, so the object should live no longer than
  // the calls under test. Going past it raises SIGXFSZ, which would kill the process; once
  // ignored, the write fails with an error instead.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Just the soft limit is lowered. An unprivileged process may raise that again up to the hard
    // limit, which the destructor relies on.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal handling is restored, so no write in between can meet
    // the limit with the deadly default action.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST_F(SmtpSessionTest, MessageThatCannotBeStoredIsRefusedAndLeavesNothing) {
  OutQueueDir();  // made before the limit, with its marker
  Open();
  // 200 lines of 102 bytes with their CR LF are 20400 bytes, well past the limit of 4096.
  const std::vector<std::string> body(200, std::string(100, 'y'));
  std::vector<std::string> lines = {"Subject: s", ""};
  lines.insert(lines.end(), body.begin(), body.end());
  {
    FileSizeLimit limit(4096);
    EXPECT_EQ(Send("alice@example.com", {"dave", "friend@remote.org"}, lines),
              "451 Message not stored - local error\r\n");
  }
  // Dave is local, yet nothing was routed: the message must be stored completely before local
  // delivery starts, or he would have a copy of a message the client was told had failed.
  EXPECT_TRUE(backend_.routed.empty());
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
  EXPECT_FALSE(session_->MailGiven());
  EXPECT_EQ(ReadFile(GetLogPaths().Mail).find("Sent Mail"), std::string::npos);

  // The next message of the same session is stored again.
  EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, {"Subject: t", "", "ok"}), "250 OK\r\n");
  EXPECT_EQ(QueueFiles("Q*.TMP").size(), 1u);
}

// An envelope too large for the disk is refused at DATA, before the
// message is taken.
TEST_F(SmtpSessionTest, EnvelopeThatCannotBeStoredRefusesData) {
  OutQueueDir();
  Open();
  {
    FileSizeLimit limit(4096);
    EXPECT_EQ(Say("MAIL FROM:<alice@example.com>").substr(0, 3), "250");
    // Enough recipient lines to be written out past the limit.
    for (int i = 0; i < 80; ++i)
      Say("RCPT TO:<r" + std::to_string(i) + std::string(980, 'x') + "@remote.org>");
    // The failed write comes to light here. Refusing with 451 instead of 354 keeps the client from
    // sending a message that could not be kept.
    EXPECT_EQ(Say("DATA"), "451 Message not stored - local error\r\n");
  }
  EXPECT_FALSE(session_->InData());
  EXPECT_FALSE(session_->MailGiven());
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
}

// The "T" file cannot be given its "Q" name (it has gone behind the
// server's back): refused, and neither a "Q" name nor a count is left.
TEST_F(SmtpSessionTest, FailedRenameIsRefusedAndLeavesNoQueueFile) {
  // Only a file with a name can be unlinked behind the session's back, so the fallback is needed.
  AllowUnnamedFilesForTesting(false);
  Open();
  std::string tPath;
  // Routing runs after the text is stored and before the rename, which is just the gap wanted.
  // That is why dave is among the recipients: with no local one the hook would not be called.
  backend_.duringRoute = [&] {
    tPath = session_->QueuePath();
    ::unlink(tPath.c_str());
  };
  EXPECT_EQ(Send("alice@example.com", {"dave", "friend@remote.org"}, {"Subject: s", "", "b"}),
            "451 Message not stored - local error\r\n");
  // Proves that the hook ran; otherwise the test could pass because of some other failure.
  ASSERT_FALSE(tPath.empty());
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
  EXPECT_EQ(ReadFile(GetLogPaths().Mail).find("Sent Mail"), std::string::npos);
}

TEST_F(SmtpSessionTest, FailedLocalDeliveryIsRefusedAndQueuesNothing) {
  // The remote recipient is not queued either: a message is taken for all its recipients or
  // refused as a whole.
  backend_.routeOk = false;
  Open();
  EXPECT_EQ(Send("alice@example.com", {"dave", "friend@remote.org"}, {"Subject: s", "", "b"}),
            "451 Message not stored - local error\r\n");
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(OutgoingCount(), 0);
}

// The outgoing client takes any "Q" file for a message, so the name must
// appear in one step with the whole message under it: never created empty
// first (a kill in between would leave it so), and each message gets a name
// of its own.
TEST_F(SmtpSessionTest, QueueNameAppearsOnlyWithTheWholeMessage) {
  const std::string dir = OutQueueDir();
  // Non-blocking, so that the read loop below ends with an error once the events are used up
  // instead of waiting for more.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Creating or hard-linking a name is reported as IN_CREATE, renaming onto it as IN_MOVED_TO. The
  // watch must be in place before the session opens, or early events would be missed.
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  Open();
  for (const char* subject : {"Subject: one", "Subject: two"})
    EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, {subject, "", "body"}), "250 OK\r\n");

  std::vector<std::string> created, movedIn;
  // The bytes are read as inotify_event records, so the buffer needs their alignment.
  alignas(inotify_event) char buf[8192];
  ssize_t n;
  while ((n = ::read(watch, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Files with other names may be created freely while a message arrives; the rule is about
      // the "Q" names that the outgoing client picks up.
      if (e->len > 0 && (e->name[0] == 'Q' || e->name[0] == 'q'))
        ((e->mask & IN_CREATE) ? created : movedIn).push_back(e->name);
      // Records vary in size: a fixed header, then len bytes of name with its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(created, std::vector<std::string>{});
  ASSERT_EQ(movedIn.size(), 2u);
  EXPECT_NE(movedIn[0], movedIn[1]);
  EXPECT_EQ(QueueFiles("Q*.TMP").size(), 2u);
  EXPECT_EQ(OutgoingCount(), 2);
  // Events come in the order they happened, so the first name belongs to the first message.
  for (size_t i = 0; i < movedIn.size(); ++i) {
    const std::string text = ReadFile(JoinPath(dir, movedIn[i]));
    EXPECT_NE(text.find(i == 0 ? "Subject: one" : "Subject: two"), std::string::npos) << movedIn[i];
  }
}

// With every "Q" name taken the message is refused; no queued message is
// ever replaced by another.
TEST_F(SmtpSessionTest, EveryShortQueueNameTakenQueuesUnderALongerNameAndReplacesNothing) {
  const std::string dir = OutQueueDir();
  // Takes Q1.TMP to QFFFF.TMP, 65535 names. The files are left empty, so that one overwritten
  // later would show by its size.
  for (unsigned k = 1; k <= 0xFFFF; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "Q%X.TMP", k);
    const int fd = ::open(JoinPath(dir, name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  Open();
  // The message is accepted and moves on to the next number, which needs five hex digits:
  // Q10000.TMP.
  EXPECT_EQ(Send("alice@example.com", {"friend@remote.org"}, {"Subject: s", "", "b"}), "250 OK\r\n");
  const std::vector<DirEntry> queued = ListFiles(dir, "Q*.TMP");
  // The 65535 files made above and the one new message are 65536, or 0x10000.
  EXPECT_EQ(queued.size(), 0x10000u);
  for (const DirEntry& e : queued) {
    if (e.name == "Q10000.TMP") {
      EXPECT_GT(e.size, 0u);
    } else {
      EXPECT_EQ(e.size, 0u) << e.name;
    }
  }
  EXPECT_TRUE(QueueFiles("T*.TMP").empty());
  // The count follows the messages the server queued, not the files in the directory, so the files
  // made by hand do not appear in it.
  EXPECT_EQ(OutgoingCount(), 1);
}

}  // namespace
}  // namespace qelta
