// Pop3SessionTest - the POP3 engine against an in-memory mailbox.
#include "servers/Pop3Session.h"

#include <gtest/gtest.h>


#include "servers/Md5.h"
#include "unit/servers/FakePop3Backend.h"

namespace qelta {
namespace {

// Messages are lists of lines without line ends. With two octets added per line this one counts 11
// + 14 + 2 + 7 + 9 + 3 + 6 = 52, kMessage2 is 26 and kMessage3 is 27, 105 together. ".hidden" and
// "." are there for dot-stuffing: sent as it stands, the lone dot would end the reply too early.
const std::vector<std::string> kMessage1 = {"From: bob", "Subject: one", "", "line1", ".hidden", ".",
                                            "last"};
const std::vector<std::string> kMessage2 = {"Subject: two", "", "body two"};
const std::vector<std::string> kMessage3 = {"Subject: three", "", "a", "b", "c"};

// Drives the engine directly, with no socket or thread: a line goes into HandleLine, the reply
// collects in out, and backend records locks, removals, failed logons and receipts. Tests set up
// backend and options first, then call Make() again if the options have changed.
class Pop3SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.mailboxes["alice"] = {kMessage1, kMessage2, kMessage3};
    Make();
  }
  // Starts a new session on the same backend and output, so locks and mailboxes carry over from
  // the previous one. The timestamp is fixed, which lets tests compute APOP digests in advance.
  void Make() {
    session = std::make_unique<Pop3Session>(backend, out, 7, "<7.1.2@host>", options);
  }
  // The output produced by one line from the client.
  std::string Say(const std::string& line) {
    // Clearing first limits the result to the reply to this one line. The return value of
    // HandleLine is dropped here, so tests about the end of a session call it directly.
    out.text.clear();
    session->HandleLine(line);
    return out.text;
  }
  // A failed ASSERT leaves just this helper; the calling test carries on and reports its own
  // failures too.
  void Login() {
    ASSERT_EQ(Say("USER alice"), "+OK User Accepted, PASSword required\r\n");
    ASSERT_EQ(Say("PASS secret").substr(0, 3), "+OK");
  }
  // Two octets are added per line for CR LF, the size the engine is expected to announce.
  static uint32_t Size(const std::vector<std::string>& m) {
    uint32_t n = 0;
    for (auto& l : m) n += uint32_t(l.size() + 2);
    return n;
  }

  // The session is built on the members above it. Being declared last, it is destroyed first,
  // while they still exist.
  FakePop3Backend backend;
  StringOutput out;
  Pop3Options options;
  std::unique_ptr<Pop3Session> session;
};

TEST_F(Pop3SessionTest, GreetingCarriesTimestamp) {
  session->Greet();
  EXPECT_EQ(out.text, "+OK QELTA Server Ready <7.1.2@host>\r\n");
}

TEST_F(Pop3SessionTest, UserPassLoginCountsMessages) {
  // 52 + 26 + 27 = 105, so STAT answers "+OK 3 105" and LIST shows 1 52, 2 26, 3 27.
  uint32_t total = Size(kMessage1) + Size(kMessage2) + Size(kMessage3);
  // Command words are accepted in any mix of case: "user" here, "Pass" two steps below.
  EXPECT_EQ(Say("user alice"), "+OK User Accepted, PASSword required\r\n");
  EXPECT_TRUE(backend.locked.empty());  // USER alone locks nobody out
  EXPECT_EQ(Say("Pass secret"), "+OK alice has 3 message(s) (" + std::to_string(total) + " octets)\r\n");
  EXPECT_TRUE(backend.locked.count("alice"));
  // A successful logon makes one reset call on the backend, the counterpart of the failedLogons
  // counted for a wrong password.
  EXPECT_EQ(backend.resets, 1);
  EXPECT_EQ(Say("STAT"), "+OK 3 " + std::to_string(total) + "\r\n");
  EXPECT_EQ(Say("LIST"), "+OK 3 messages (" + std::to_string(total) + " octets)\r\n1 " +
                             std::to_string(Size(kMessage1)) + "\r\n2 " + std::to_string(Size(kMessage2)) +
                             "\r\n3 " + std::to_string(Size(kMessage3)) + "\r\n.\r\n");
  EXPECT_EQ(Say("UIDL"), "+OK\r\n1 100\r\n2 101\r\n3 102\r\n.\r\n");
  // With an argument the answer is a single line, with no list and no closing dot.
  EXPECT_EQ(Say("UIDL 2"), "+OK 2 101\r\n");
  EXPECT_EQ(Say("NOOP"), "+OK\r\n");
}

// Lines that are empty or hold just spaces are passed over in silence, without the error an
// unknown command gets, and leave the state alone.
TEST_F(Pop3SessionTest, BlankLinesGetNoReply) {
  EXPECT_EQ(Say(""), "");
  EXPECT_EQ(Say("   "), "");
  EXPECT_EQ(session->State(), Pop3State::Authorization);
}

struct ReplyCase {
  const char* line;
  const char* reply;
};

// The cases share one session, so the state is checked after each line: a refused command must not
// move the session on for the next one. An unknown name is refused at USER, without waiting for
// the password.
TEST_F(Pop3SessionTest, ErrorsBeforeLogin) {
  const ReplyCase cases[] = {
      {"PASS secret", "-ERR Unrecognised command\r\n"},
      {"STAT", "-ERR Unrecognised command\r\n"},
      {"USER nobody", "-ERR Unknown user\r\n"},
      {"USER", "-ERR Unknown user\r\n"},
      {"APOP nobody 0123", "-ERR Invalid Logon\r\n"},
      {"USER\talice", "-ERR Unrecognised command\r\n"},  // only the space separates words
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(Say(c.line), c.reply) << c.line;
    EXPECT_EQ(session->State(), Pop3State::Authorization) << c.line;
  }
  EXPECT_TRUE(backend.locked.empty());
}

// The mailbox has three messages, so 0 and 4 lie just outside the range. A text that is no number
// is a bad parameter, and "-1" counts as such; "99999999999999" is all digits and is reported as
// an invalid number although it does not fit in 32 bits.
TEST_F(Pop3SessionTest, ErrorsInTransaction) {
  Login();
  const ReplyCase cases[] = {
      {"RETR", "-ERR Bad Parameter\r\n"},
      {"RETR x", "-ERR Bad Parameter\r\n"},
      {"RETR 0", "-ERR Invalid Message Number\r\n"},
      {"RETR 4", "-ERR Invalid Message Number\r\n"},
      {"RETR 99999999999999", "-ERR Invalid Message Number\r\n"},
      {"LIST 9", "-ERR Invalid Message Number\r\n"},
      {"LIST -1", "-ERR Bad Parameter\r\n"},
      {"UIDL 0", "-ERR Invalid Message Number\r\n"},
      {"DELE", "-ERR Bad Parameter\r\n"},
      {"DELE 4", "-ERR Invalid Message Number\r\n"},
      {"TOP 1", "-ERR Bad Parameter\r\n"},
      {"TOP x 1", "-ERR Bad Parameter\r\n"},
      {"TOP 9 x", "-ERR Bad Parameter\r\n"},  // both checked before the range
      {"TOP 9 1", "-ERR Invalid Message Number\r\n"},
      {"USER alice", "-ERR Unrecognised command\r\n"},
      {"XYZZY", "-ERR Unrecognised command\r\n"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(Say(c.line), c.reply) << c.line;
  EXPECT_EQ(session->State(), Pop3State::Transaction);
}

TEST_F(Pop3SessionTest, WrongPasswordUnlocksAndDelays) {
  Say("USER alice");
  // Between USER and PASS another command is refused, yet the session keeps waiting for the
  // password.
  EXPECT_EQ(Say("STAT"), "-ERR Unrecognised command\r\n");
  EXPECT_EQ(session->State(), Pop3State::AuthPass);
  // The stored password is "secret", so this differs in case alone.
  EXPECT_EQ(Say("PASS Secret"), "-ERR Incorrect Password\r\n");
  EXPECT_EQ(backend.failedLogons, 1);
  EXPECT_TRUE(backend.locked.empty());
  // After a wrong password the name is forgotten as well; Login() starts again with USER.
  EXPECT_EQ(session->State(), Pop3State::Authorization);
  Login();  // a second try may succeed
}

// While the logon throttle refuses, neither a right password nor a right
// digest gets in, and the refusal counts as no new failure.
TEST_F(Pop3SessionTest, PendingLogonDelayRefusesUnchecked) {
  backend.allowLogon = false;
  // The digest is correct for this session's timestamp, so the refusal below can come from nothing
  // but the throttle.
  const std::string digest = Md5Hex("<7.1.2@host>secret");
  struct Case {
    std::vector<std::string> lines;
    const char* reply;
  } cases[] = {
      {{"USER alice", "PASS secret"}, "-ERR Incorrect Password\r\n"},
      {{"APOP alice " + digest}, "-ERR Invalid Logon\r\n"},
  };
  for (const Case& c : cases) {
    std::string last;
    // Only the last reply matters, since USER is still accepted while logons are held back.
    for (const std::string& line : c.lines) last = Say(line);
    EXPECT_EQ(last, c.reply);
    EXPECT_EQ(session->State(), Pop3State::Authorization);
  }
  EXPECT_EQ(backend.failedLogons, 0);
  EXPECT_TRUE(backend.locked.empty());
  backend.allowLogon = true;
  // The same session gets in once the throttle allows it, so a refusal leaves nothing behind.
  Login();
}

// The lock is taken after the password or digest is proved, and refused there.
TEST_F(Pop3SessionTest, SecondSessionFindsMailboxLockedAtLogon) {
  Login();
  StringOutput out2;
  // Both sessions share the backend and with it the set of locks, but have their own output,
  // number and timestamp.
  Pop3Session other(backend, out2, 8, "<8.1.2@host>", options);
  other.HandleLine("USER alice");
  EXPECT_EQ(out2.text, "+OK User Accepted, PASSword required\r\n");
  out2.text.clear();
  other.HandleLine("PASS secret");
  EXPECT_EQ(out2.text, "-ERR Mailbox Locked\r\n");
  EXPECT_EQ(other.State(), Pop3State::Authorization);
  out2.text.clear();
  // The digest has to be made from the second session's own timestamp; with the first one's it
  // would fail as an invalid logon before the lock was tried.
  other.HandleLine("APOP alice " + Md5Hex("<8.1.2@host>secret"));
  EXPECT_EQ(out2.text, "-ERR Mailbox Locked\r\n");
  EXPECT_EQ(other.State(), Pop3State::Authorization);
  out2.text.clear();
  other.HandleLine("USER bob");  // another user is served meanwhile
  EXPECT_EQ(out2.text, "+OK User Accepted, PASSword required\r\n");
  EXPECT_EQ(backend.locked.count("alice"), 1u);  // the first session keeps its lock
}

TEST_F(Pop3SessionTest, ApopDigestIsCaseSensitiveAndAWrongOneDelays) {
  std::string digest = Md5Hex("<7.1.2@host>secret");
  // The same digest in capitals: equal as a hexadecimal number, different as text.
  std::string upper = digest;
  for (char& c : upper) c = char(toupper(c));
  EXPECT_EQ(Say("APOP alice " + upper), "-ERR Invalid Logon\r\n");
  EXPECT_TRUE(backend.locked.empty());
  EXPECT_EQ(backend.failedLogons, 1);  // the same delay as a wrong PASS
  // The timestamp stays valid after a failed try, so the right digest still works in the same
  // session. The first 20 characters reach as far as "3 mess".
  EXPECT_EQ(Say("APOP alice " + digest).substr(0, 20), "+OK alice has 3 mess");
  EXPECT_EQ(session->State(), Pop3State::Transaction);
  EXPECT_EQ(backend.resets, 1);
}

TEST_F(Pop3SessionTest, RequireApopRefusesUserOnly) {
  options.requireApop = true;
  // The fixture's first session was made before the option was set, so a new one is needed.
  Make();
  EXPECT_EQ(Say("USER alice"), "-ERR APOP authentication required\r\n");
  EXPECT_TRUE(backend.locked.empty());
  Say("APOP alice " + Md5Hex("<7.1.2@host>secret"));
  EXPECT_EQ(session->State(), Pop3State::Transaction);
}

TEST_F(Pop3SessionTest, DeleteMarksAndResetRestores) {
  Login();
  uint32_t total = Size(kMessage1) + Size(kMessage2) + Size(kMessage3);
  // 105 - 26 = 79 octets remain once message 2 is marked.
  uint32_t left = total - Size(kMessage2);
  EXPECT_EQ(Say("DELE 2"), "+OK message 2 deleted\r\n");
  EXPECT_EQ(Say("DELE 2"), "-ERR Message Already Deleted\r\n");
  EXPECT_EQ(Say("STAT"), "+OK 2 " + std::to_string(left) + "\r\n");
  // Message 3 keeps its number: a deletion leaves a gap and nothing is renumbered until the
  // session ends.
  EXPECT_EQ(Say("LIST"), "+OK 2 messages (" + std::to_string(left) + " octets)\r\n1 " +
                             std::to_string(Size(kMessage1)) + "\r\n3 " + std::to_string(Size(kMessage3)) +
                             "\r\n.\r\n");
  // LIST and UIDL word this refusal differently from DELE, RETR and TOP, which say "Message
  // Already Deleted".
  EXPECT_EQ(Say("LIST 2"), "-ERR Message Deleted\r\n");
  EXPECT_EQ(Say("UIDL 2"), "-ERR Message Deleted\r\n");
  EXPECT_EQ(Say("UIDL"), "+OK\r\n1 100\r\n3 102\r\n.\r\n");
  EXPECT_EQ(Say("RETR 2"), "-ERR Message Already Deleted\r\n");
  EXPECT_EQ(Say("TOP 2 0"), "-ERR Message Already Deleted\r\n");
  EXPECT_EQ(Say("LIST 3"), "+OK 3 " + std::to_string(Size(kMessage3)) + "\r\n");
  // Marks live in the session until QUIT, so RSET can take them back and the full 105 octets
  // return.
  EXPECT_EQ(Say("RSET"), "+OK Maildrop has 3 message(s) (" + std::to_string(total) + " octets)\r\n");
  EXPECT_EQ(Say("LIST 2"), "+OK 2 " + std::to_string(Size(kMessage2)) + "\r\n");
}

TEST_F(Pop3SessionTest, QuitRemovesOnlyMarkedMessages) {
  Login();
  Say("DELE 1");
  Say("DELE 3");
  EXPECT_EQ(Say("QUIT"), "+OK QELTA Server Closing Connection\r\n");
  // The backend's names count from 0 and message numbers from 1, so messages 1 and 3 are "alice/0"
  // and "alice/2".
  EXPECT_EQ(backend.removed, (std::vector<std::string>{"alice/0", "alice/2"}));
  EXPECT_TRUE(backend.locked.empty());
  EXPECT_EQ(session->State(), Pop3State::Ended);
  // A false result tells the caller to stop feeding lines; it holds for whatever comes after QUIT.
  EXPECT_FALSE(session->HandleLine("STAT"));
}

TEST_F(Pop3SessionTest, QuitReportsMessagesThatCouldNotBeRemoved) {
  backend.unremovable.insert("alice/0");
  Login();
  Say("DELE 1");
  Say("DELE 2");
  EXPECT_EQ(Say("QUIT"), "-ERR Some deleted messages not removed\r\n");
  // The failure on message 1 does not stop the loop: message 2 is still removed, the reply reports
  // the failure and the lock is released all the same.
  EXPECT_EQ(backend.removed, (std::vector<std::string>{"alice/1"}));
  EXPECT_TRUE(backend.locked.empty());
}

TEST_F(Pop3SessionTest, EndWithoutQuitRemovesNothing) {
  Login();
  Say("DELE 1");
  // Abort() is the path for a lost connection: it gives up the lock and drops the marks without
  // acting on them.
  session->Abort();
  EXPECT_TRUE(backend.removed.empty());
  EXPECT_TRUE(backend.locked.empty());
  EXPECT_EQ(session->State(), Pop3State::Ended);
}

TEST_F(Pop3SessionTest, QuitBeforeLoginEndsAndUnlocks) {
  EXPECT_EQ(Say("QUIT"), "+OK QELTA Server Closing Connection\r\n");
  EXPECT_EQ(session->State(), Pop3State::Ended);
  // The first session has ended and takes no more lines. The second one quits between USER and
  // PASS, where a name is known but no lock is held.
  Make();
  Say("USER alice");
  EXPECT_EQ(Say("QUIT"), "+OK QELTA Server Closing Connection\r\n");
  EXPECT_TRUE(backend.locked.empty());
}

// The size in the reply is 52, counted before stuffing. ".hidden" goes out as "..hidden" and "."
// as "..", and the single dot after them closes the reply.
TEST_F(Pop3SessionTest, RetrSendsWholeMessageDotStuffed) {
  Login();
  EXPECT_EQ(Say("RETR 1"), "+OK " + std::to_string(Size(kMessage1)) +
                               " octets\r\nFrom: bob\r\nSubject: one\r\n\r\nline1\r\n..hidden\r\n..\r\n"
                               "last\r\n.\r\n");
}

TEST_F(Pop3SessionTest, TopSendsHeaderAndSomeBodyLines) {
  Login();
  // TOP announces the size of the whole message, 27, however few lines follow. The header and the
  // blank line after it are sent even for 0 body lines.
  std::string head = "+OK " + std::to_string(Size(kMessage3)) + " octets\r\nSubject: three\r\n\r\n";
  EXPECT_EQ(Say("TOP 3 0"), head + ".\r\n");
  EXPECT_EQ(Say("TOP 3 2"), head + "a\r\nb\r\n.\r\n");
  // Asking for more lines than the body has is no error; the reply simply ends with the message.
  EXPECT_EQ(Say("TOP 3 10"), head + "a\r\nb\r\nc\r\n.\r\n");
}

// The mailbox lists the message although its file cannot be opened, so the problem shows up at
// RETR. It costs one error reply, not the session.
TEST_F(Pop3SessionTest, UnreadableFileKeepsSessionGoing) {
  backend.unopenable.insert("alice/1");
  Login();
  EXPECT_EQ(Say("RETR 2"), "-ERR Corrupted File!\r\n");
  EXPECT_EQ(session->State(), Pop3State::Transaction);
}

TEST_F(Pop3SessionTest, FailedSendEndsSession) {
  Login();
  // Set after the login so that its replies do not use up the sends. RETR then breaks off partway
  // through the message.
  out.sendsLeft = 3;
  out.text.clear();
  EXPECT_FALSE(session->HandleLine("RETR 1"));
  // HandleLine has just reported that the session cannot go on; the caller answers that with
  // Abort(), after which the lock is free.
  session->Abort();
  EXPECT_TRUE(backend.locked.empty());
}

TEST_F(Pop3SessionTest, DeliveryReceiptOnEveryRetrOnly) {
  struct Case {
    std::vector<std::string> message;
    std::string deliveryHeaders;
    bool onlyLocal;
    // Each RETR of a qualifying message queues a receipt, also when repeated, and TOP queues none.
    // The possible totals are therefore 2 and 0.
    int receipts;  // after RETR twice and TOP once
  };
  const Case cases[] = {
      // A local sender (no "@") asking for a receipt.
      {{"From: bob", "Return-Receipt-To: <carol@example.com>", "", "x"}, "Return-Receipt-To", true, 2},
      // A local address through the router's test.
      {{"From: Bob <bob@local.test>", "return-receipt-to: carol@example.com", "", "x"},
       "Return-Receipt-To", true, 2},
      // A remote sender gets a receipt only when that is allowed.
      {{"From: dan@remote.test", "Return-Receipt-To: carol@example.com", "", "x"}, "Return-Receipt-To", true, 0},
      {{"From: dan@remote.test", "Return-Receipt-To: carol@example.com", "", "x"}, "Return-Receipt-To", false, 2},
      // No sender line: not local.
      {{"Return-Receipt-To: carol@example.com", "", "x"}, "Return-Receipt-To", true, 0},
      // An address without "@" after its first character is no receipt address.
      {{"From: bob", "Return-Receipt-To: @carol", "", "x"}, "Return-Receipt-To", true, 0},
      // Any of the configured names; a header in the body does not count.
      {{"From: bob", "Disposition-Notification-To: carol@example.com", "", "x"},
       "Return-Receipt-To, Disposition-Notification-To", true, 2},
      {{"From: bob", "", "Return-Receipt-To: carol@example.com"}, "Return-Receipt-To", true, 0},
  };
  for (const Case& c : cases) {
    backend.mailboxes["alice"] = {c.message};
    backend.receipts.clear();
    options.deliveryHeaders = c.deliveryHeaders;
    options.onlyLocalDeliveryReceipts = c.onlyLocal;
    // The previous round never sent QUIT. Its lock is dropped by hand, or Login() could find the
    // mailbox locked.
    backend.locked.clear();
    Make();
    Login();
    Say("RETR 1");
    Say("RETR 1");
    Say("TOP 1 5");
    EXPECT_EQ(int(backend.receipts.size()), c.receipts) << c.message[0] << " / " << c.message[1];
    if (!backend.receipts.empty()) {
      // A recorded receipt begins with its address, up to "|". The first case gives the address in
      // angle brackets, and they are gone here.
      EXPECT_EQ(backend.receipts[0].substr(0, backend.receipts[0].find('|')), "carol@example.com");
    }
  }
}

// The mask accepts tabs and other white space between words, although the engine splits at the
// space alone. A mistyped "PASS<tab>secret" is refused as a command but still traced, and must not
// show the password. What is hidden becomes a single "****", so its length and word count do not
// show either.
TEST(Pop3Trace, SecretsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"PASS secret", "PASS ****"},
      {"pass  secret more", "pass ****"},
      {"PASS\tsecret", "PASS ****"},
      {"PASS\vsecret", "PASS ****"},
      {"PASS \t  secret", "PASS ****"},
      {"AUTH PLAIN AGFsaWNlAHNlY3JldA==", "AUTH PLAIN ****"},
      {"APOP alice c4c9334bac560ecc979e58001b3e22fb", "APOP alice ****"},
      {"USER alice", "USER alice"},
      {"PASS", "PASS"},
      {"APOP alice", "APOP alice"},
      {"RETR 1", "RETR 1"},
  };
  for (auto& [line, shown] : cases) EXPECT_EQ(Pop3Session::MaskForTrace(line), shown) << line;
}

TEST(Pop3Timestamp, MsgIdFormWithinLimit) {
  // The second and third numbers are written in hexadecimal: 0x2a gives 2a and 12345 gives 3039.
  EXPECT_EQ(Pop3Session::MakeTimestamp(1, 0x2a, 12345, "mail.example"), "<1.2a.3039@mail.example>");
  // With a host of 300 characters the host is what gets cut. The numbers in front, which tell one
  // stamp from another, and the closing ">" are kept within the 100 characters.
  std::string stamp = Pop3Session::MakeTimestamp(0x7fffffff, ~0ull, ~0u, std::string(300, 'h'));
  EXPECT_EQ(stamp.size(), 100u);
  EXPECT_EQ(stamp.back(), '>');
  EXPECT_NE(stamp.find("@hhh"), std::string::npos);
}

}  // namespace
}  // namespace qelta
