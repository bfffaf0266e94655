// Pop3ServerTest - the POP3 server on a real mailbox store, over a socket
// pair: message files, lock files, counts and the masked trace.
#include "servers/Pop3Server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/Socket.h"
#include "platform/FileSystem.h"
#include "platform/Clock.h"
#include "servers/Md5.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/UserList.h"
#include "store/UserState.h"
#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::LoggingFixture;
using testing_support::ReadFile;

// The last body line starts with a dot, so a reply that carries it must double that dot. The
// message is 12 + 2 + 7 + 6 = 27 octets and kSecond is 12 + 2 + 5 = 19, which makes 46 for the
// mailbox; sizeof counts the terminating zero too, hence the "- 1" where sizes are compared.
const char kFirst[] = "Subject: a\r\n\r\nhello\r\n.dot\r\n";
const char kSecond[] = "Subject: b\r\n\r\nbye\r\n";

// One client conversation with a server thread running Pop3Protocol.
class Call {
 public:
  // The server thread gets one end of the socket pair and the client keeps the other in fd_. The
  // adopted Socket lives inside the thread's lambda, so it goes away as soon as Pop3Protocol
  // returns.
  explicit Call(int32_t session) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    fd_ = fds[1];
    server_ = std::thread([fd = fds[0], session] {
      std::unique_ptr<Socket> s = Socket::Adopt(fd, 5);
      Pop3Protocol(*s, session);
    });
  }
  // A std::thread destroyed while still joinable ends the process, so the join must also happen
  // when a failed ASSERT leaves the test early.
  ~Call() { Hangup(); }
  // Reads byte by byte so that nothing after the newline is taken from the next reply. When the
  // server has closed the connection the result is whatever came before, so "" stands for a closed
  // connection as well as for an empty line.
  std::string Line() {
    std::string line;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Returns just the first line of the reply. After a multi-line reply, Body() has to take the
  // rest before the next Say(), or that call would return a leftover line as its answer.
  std::string Say(const std::string& command) {
    std::string text = command + "\r\n";
    ::write(fd_, text.data(), text.size());
    return Line();
  }
  // Past the greeting and logged in as alice.
  void LogIn() {
    // The greeting comes unasked. Left unread, it would be returned as the reply to USER, and
    // later replies would be one behind.
    Line();
    Say("USER alice");
    Say("PASS secret");
  }
  // The lines of a multi-line reply after its first line, up to ".".
  std::vector<std::string> Body() {
    std::vector<std::string> lines;
    // Lines are kept as they came over the wire, so a doubled leading dot is still doubled here.
    for (std::string l = Line(); l != "."; l = Line()) lines.push_back(l);
    return lines;
  }
  // Closing comes before joining: the server thread may be waiting for a command, and the closed
  // socket is what wakes it. Once join() returns, the session's work on files, lock and log is
  // finished and can be inspected. A second call does nothing, so tests may hang up before the
  // destructor does.
  void Hangup() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (server_.joinable()) server_.join();
  }

 private:
  int fd_ = -1;
  std::thread server_;
};

class Pop3ServerTest : public LoggingFixture {
 protected:
  // The user list is published before the deliveries, and the deliveries come in the order that
  // makes kFirst message 1 and kSecond message 2.
  void SetUp() override {
    LoggingFixture::SetUp();
    SetClockForTesting(&clock_);
    ResetUserStatesForTesting();
    ResetMailboxCacheForTesting();
    ChangeSettings([](ServerSettings& s) { s.LogPop3Server = 1; });
    auto users = std::make_shared<UserList>();
    alice_.UserId = "alice";
    alice_.Password = "secret";
    users->AddUser(alice_);
    PublishUsers(users);
    ASSERT_TRUE(DeliverToMailbox(alice_, 0, kFirst));
    ASSERT_TRUE(DeliverToMailbox(alice_, 0, kSecond));
  }
  // The clock is a member of this fixture, so the global pointer to it has to be cleared before
  // the fixture is destroyed.
  void TearDown() override {
    PublishUsers(std::make_shared<UserList>());
    SetClockForTesting(nullptr);
    LoggingFixture::TearDown();
  }
  // Lists the mailbox afresh, independently of what a session believes it holds.
  size_t Messages() {
    std::vector<MessageEntry> list;
    return ListMessages(alice_, list);
  }
  bool Locked() { return IsMailboxLocked("alice"); }

  FakeClock clock_{1700000000000, 5000};
  UserRecord alice_;
};

TEST_F(Pop3ServerTest, CollectAndDeleteOneMessage) {
  // Taken after SetUp() has delivered two messages; the test compares the change and not an
  // absolute count.
  int32_t incoming = IncomingCount();
  Call call(1);
  std::string greeting = call.Line();
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means "begins
  // with".
  ASSERT_EQ(greeting.rfind("+OK QELTA Server Ready <1.", 0), 0u) << greeting;
  EXPECT_NE(greeting.find("@"), std::string::npos);
  EXPECT_EQ(greeting.back(), '>');
  EXPECT_EQ(call.Say("USER alice"), "+OK User Accepted, PASSword required");
  // USER alone takes no lock; the lock appears once PASS has succeeded.
  EXPECT_FALSE(Locked());
  size_t octets = sizeof kFirst - 1 + sizeof kSecond - 1;
  EXPECT_EQ(call.Say("PASS secret"), "+OK alice has 2 message(s) (" + std::to_string(octets) + " octets)");
  EXPECT_TRUE(Locked());
  EXPECT_EQ(call.Say("RETR 1"), "+OK " + std::to_string(sizeof kFirst - 1) + " octets");
  // The announced size is that of the stored message, 27 octets, while the body on the wire is one
  // longer because ".dot" travels as "..dot".
  EXPECT_EQ(call.Body(), (std::vector<std::string>{"Subject: a", "", "hello", "..dot"}));
  EXPECT_EQ(call.Say("DELE 1"), "+OK message 1 deleted");
  EXPECT_EQ(call.Say("QUIT"), "+OK QELTA Server Closing Connection");
  call.Hangup();
  EXPECT_EQ(Messages(), 1u);
  EXPECT_EQ(IncomingCount(), incoming - 1);
  EXPECT_FALSE(Locked());

  std::string trace = ReadFile(GetLogPaths().Pop3Server);
  // A trace line has the session number in eight digits, then "<" for what the client sent or ">"
  // for what the server answered.
  EXPECT_NE(trace.find("00000001<PASS ****"), std::string::npos);
  EXPECT_EQ(trace.find("secret"), std::string::npos);
  EXPECT_NE(trace.find("00000001>+OK QELTA Server Ready <1."), std::string::npos);
}

TEST_F(Pop3ServerTest, QuitSaysWhenMarkedMessagesStay) {
  int32_t incoming = IncomingCount();
  Call call(7);
  call.LogIn();
  EXPECT_EQ(call.Say("DELE 1"), "+OK message 1 deleted");
  EXPECT_EQ(call.Say("DELE 2"), "+OK message 2 deleted");
  // The first file goes from under the session, so removing it fails.
  std::vector<MessageEntry> list;
  ASSERT_EQ(ListMessages(alice_, list), 2u);
  // list[0] is message 1, already marked by the session. QUIT then fails on that file but still
  // goes on to message 2, which is why the mailbox ends up empty while the count drops by one.
  ASSERT_TRUE(std::filesystem::remove(JoinPath(MakeMailbox(alice_), list[0].name)));
  EXPECT_EQ(call.Say("QUIT"), "-ERR Some deleted messages not removed");
  call.Hangup();
  EXPECT_EQ(Messages(), 0u);
  EXPECT_EQ(IncomingCount(), incoming - 1);  // only the file really removed
  EXPECT_FALSE(Locked());
}

TEST_F(Pop3ServerTest, ApopDigestNeverReachesTheTrace) {
  Call call(2);
  std::string greeting = call.Line();
  // The stamp runs from "<" to the end of the line. Line() has removed the carriage return, so the
  // digest is taken over exactly the characters up to ">".
  std::string stamp = greeting.substr(greeting.find('<'));
  std::string digest = Md5Hex(stamp + "secret");
  EXPECT_EQ(call.Say("APOP alice " + digest).rfind("+OK alice has 2 message(s)", 0), 0u);
  EXPECT_EQ(call.Say("QUIT"), "+OK QELTA Server Closing Connection");
  call.Hangup();
  std::string trace = ReadFile(GetLogPaths().Pop3Server);
  // The user name stays readable in the trace; just the digest after it is replaced.
  EXPECT_NE(trace.find("00000002<APOP alice ****"), std::string::npos);
  EXPECT_EQ(trace.find(digest), std::string::npos);
}

TEST_F(Pop3ServerTest, HangupWithoutQuitDeletesNothing) {
  {
    // The inner block makes the destructor hang up without QUIT, and its join lets the checks
    // below see the finished session.
    Call call(3);
    call.LogIn();
    EXPECT_EQ(call.Say("DELE 1"), "+OK message 1 deleted");
    EXPECT_EQ(call.Say("DELE 2"), "+OK message 2 deleted");
  }
  EXPECT_EQ(Messages(), 2u);
  EXPECT_FALSE(Locked());
  EXPECT_NE(MainLog().find("POP3 - 3: Abort"), std::string::npos);
}

TEST_F(Pop3ServerTest, OverlongLineEndsTheSession) {
  Call call(8);
  call.Line();
  EXPECT_EQ(call.Say("USER alice"), "+OK User Accepted, PASSword required");
  // No growing buffer: the server says why and hangs up.
  EXPECT_EQ(call.Say("NOOP " + std::string(kMaxLineLength, 'x')), "-ERR Line too long");
  // After the error line an empty result means end of connection, not an empty reply.
  EXPECT_EQ(call.Line(), "");
  call.Hangup();
  EXPECT_FALSE(Locked());
  EXPECT_NE(MainLog().find("POP3 - 8: Abort"), std::string::npos);
}

TEST_F(Pop3ServerTest, LockFileKeepsSecondSessionOut) {
  Call first(4);
  first.Line();
  first.Say("USER alice");
  first.Say("PASS secret");
  Call second(5);
  second.Line();
  EXPECT_EQ(second.Say("USER alice"), "+OK User Accepted, PASSword required");
  // The password is right, so the refusal comes from the lock that the first session took at its
  // own PASS.
  EXPECT_EQ(second.Say("PASS secret"), "-ERR Mailbox Locked");
  EXPECT_EQ(first.Say("QUIT"), "+OK QELTA Server Closing Connection");
  // Waiting for the first thread to end makes sure its lock is gone before the second session
  // tries again.
  first.Hangup();
  // A refused PASS put the second session back before USER, so the name has to be given again.
  EXPECT_EQ(second.Say("USER alice"), "+OK User Accepted, PASSword required");
  EXPECT_EQ(second.Say("PASS wrong"), "-ERR Incorrect Password");
  EXPECT_FALSE(Locked());
}

TEST_F(Pop3ServerTest, RetrOfReceiptRequestQueuesDeliveryReceipt) {
  const char kAsking[] = "From: bob\r\nReturn-Receipt-To: carol@example.com\r\nSubject: r\r\n\r\nx\r\n";
  ASSERT_TRUE(DeliverToMailbox(alice_, 0, kAsking));
  Call call(6);
  call.LogIn();
  // Message 3 is the one just delivered after the two from SetUp(). Body() empties each reply so
  // that the next command reads its own answer.
  for (const char* command : {"RETR 3", "RETR 3", "TOP 3 1"}) {
    ASSERT_EQ(call.Say(command).rfind("+OK", 0), 0u) << command;
    call.Body();
  }
  EXPECT_EQ(call.Say("QUIT"), "+OK QELTA Server Closing Connection");
  call.Hangup();
  std::vector<std::string> receipts;
  for (const auto& e : std::filesystem::directory_iterator(OutQueueDir())) {
    std::string name = e.path().filename().string();
    // Picks files named Q*.TMP in the queue directory. The size test comes before substr, whose
    // start would otherwise wrap round for a name shorter than four characters.
    if (name[0] == 'Q' && name.size() > 4 && name.substr(name.size() - 4) == ".TMP") receipts.push_back(ReadFile(e.path().string()));
  }
  ASSERT_EQ(receipts.size(), 2u);  // one per RETR, none for TOP
  for (const std::string& r : receipts) {
    EXPECT_NE(r.find("*RCPT TO:<carol@example.com>"), std::string::npos);
    EXPECT_NE(r.find("Delivery Receipt"), std::string::npos);
    EXPECT_NE(r.find("The following message has been delivered to \r\nalice@"), std::string::npos);
    EXPECT_NE(r.find("Subject: r"), std::string::npos);  // the copied header
  }
}

}  // namespace
}  // namespace qelta
