// ListenerTest - the server framework with a real main window loop: start,
// one thread per call, stop, shutdown of open sessions, accept failures.
#include "net/Listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/MainWindow.h"
#include "core/WorkerThreads.h"
#include "net/ConnectionCount.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/Shell.h"
#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::LoggingFixture;

// The search resumes one character after each hit, so overlapping occurrences would count as well.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A client connection to a loopback port; -1 when refused.
int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nobody listens on just now.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets bind pick a free one; getsockname then reads it back, and closing
  // the socket releases it for the server under test.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Reads byte by byte so that nothing after the line is taken from the socket. The LF is dropped
// but the CR stays, which is why expected texts end in "\r". On a closed connection it returns
// what it has, so an empty string can mean the end.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Runs a real main window loop on its own thread, while the test body starts and stops the POP3
// server and plays the client over loopback. Server state, counts and notices are cleared first
// because they would otherwise carry over between tests.
class ListenerTest : public LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    ResetServersForTesting();
    ResetConnectionCountsForTesting();
    ClearShellNotices();
    ChangeSettings([](ServerSettings& s) {
      // A fresh port for each test avoids clashes with earlier tests and with a mail server on the
      // same machine.
      s.Pop3ClientPort = FreePort();
      s.Pop3AllowedIpAddress = htonl(INADDR_LOOPBACK);
      s.ServerSocketTimeout = 5;
    });
    // The window is created, run and destroyed on this one thread. ready_ is set only after the
    // handlers are installed, and SetUp waits for it, so no test can start a server before the
    // window is able to serve it.
    loop_ = std::thread([this] {
      window_.Create();
      SetMainWindow(&window_);
      InstallServerHandlers(window_);
      ready_ = true;
      window_.Run();
      SetMainWindow(nullptr);
      window_.Destroy();
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: stop new calls, wake the open sessions, then wait for the workers while the
  // window loop still runs. Only then may the loop quit. The protocol handler uses this fixture,
  // so no worker may outlive it.
  void TearDown() override {
    StopServer(ServerKind::Pop3);
    InterruptSessions();
    EXPECT_TRUE(WaitForWorkerThreads(10000).empty());
    window_.PostQuit(0);
    loop_.join();
    ResetServersForTesting();
    LoggingFixture::TearDown();
  }
  // A protocol that answers one line with the session number.
  void RegisterEcho() {
    // Runs on the session's own thread, hence the lock around sessions_. When no line arrives,
    // because of a time-out or an interrupted session, it returns without an answer.
    RegisterServerProtocol(ServerKind::Pop3, [this](Socket& c, int32_t session) {
      std::string line;
      if (!c.RecvLine(line, TraceNone, session)) return;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        sessions_.insert(session);
      }
      c.SendText(std::to_string(session) + " " + line + "\r\n", TraceNone, session);
    });
  }
  // Checks about every 10 ms, by default up to 500 times, and once more after the last pause, so a
  // condition met during that pause still counts.
  bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  MainWindow window_{GetClock()};
  std::thread loop_;
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::set<int32_t> sessions_;
};

TEST_F(ListenerTest, DisabledServerIsNotStarted) {
  ChangeSettings([](ServerSettings& s) { s.EnablePop3Server = 0; });
  RegisterEcho();
  // A server switched off in the settings is not an error box but a log line, with the return
  // value false and listen port 0.
  EXPECT_FALSE(StartServer(ServerKind::Pop3));
  EXPECT_EQ(ServerListenPort(ServerKind::Pop3), 0);
  EXPECT_NE(MainLog().find("Pop3 Server Disabled - Not Starting"), std::string::npos);
}

TEST_F(ListenerTest, PortInUseShowsBindBox) {
  Socket other;
  ASSERT_TRUE(other.Create(5, false));
  // Binding to port 0 takes a port the system chooses. The socket stays open to the end of the
  // test, so the server's own bind to that port must fail.
  ASSERT_TRUE(other.Bind(0, htonl(INADDR_LOOPBACK)));
  ASSERT_TRUE(other.Listen(10));
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(other.Handle(), reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  ChangeSettings([&](ServerSettings& s) { s.Pop3ClientPort = port; });
  RegisterEcho();
  EXPECT_FALSE(StartServer(ServerKind::Pop3));
  std::vector<Notice> notices = ShellNotices();
  ASSERT_EQ(notices.size(), 1u);
  // A find result of 0 means the text starts with this message. The number shown is the Windows
  // Sockets code for an address in use, not the Linux errno.
  EXPECT_EQ(notices[0].text.find("Pop3 Server not started - Couldn't Bind Socket (" + std::to_string(port) + ") 10048"),
            0u)
      << notices[0].text;
  // The system's own cause ends the same line.
  const std::string cause = " - port " + std::to_string(port) + " is in use by another program\n";
  EXPECT_EQ(notices[0].text.substr(notices[0].text.size() - cause.size()), cause) << notices[0].text;
}

TEST(BindFailureCause, NamesTheLinuxCause) {
  // The cause depends on the error and the port together. A refused port below 1024 points to
  // missing privileges, a higher one only to a ban for this user. An invalid argument is explained
  // only when the port is out of range, so with port 110 the cause stays empty.
  const struct {
    uint32_t error;
    uint32_t port;
    const char* cause;
  } cases[] = {
      {kWsaEacces, 110, "port 110 needs root or CAP_NET_BIND_SERVICE"},
      {kWsaEacces, 2110, "port 2110 is not allowed to this user"},
      {kWsaEaddrinuse, 25, "port 25 is in use by another program"},
      {kWsaEinval, 0, "port 0 is not between 1 and 65535"},
      {kWsaEinval, 70000, "port 70000 is not between 1 and 65535"},
      {kWsaEaddrnotavail, 110, "the address to listen on is not one of this machine's"},
      {kWsaEinval, 110, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BindFailureCause(c.error, c.port), c.cause) << c.error;
}

TEST_F(ListenerTest, SettingThatIsNoPortLeavesTheServerOffWithABox) {
  RegisterEcho();
  // Cut to 16 bits, 65536 would become 0, which lets the system pick any port, and 0xFFFFFFFF
  // would become 65535. The full value must therefore be checked before it is narrowed.
  for (uint32_t port : {0u, 65536u, 0xFFFFFFFFu}) {
    // Emptied in each round so that exactly one box per attempt can be checked.
    ClearShellNotices();
    ChangeSettings([&](ServerSettings& s) { s.Pop3ClientPort = port; });
    EXPECT_FALSE(StartServer(ServerKind::Pop3)) << port;
    EXPECT_EQ(ServerListenPort(ServerKind::Pop3), 0) << port;
    std::vector<Notice> notices = ShellNotices();
    ASSERT_EQ(notices.size(), 1u) << port;
    EXPECT_NE(notices[0].text.find("Couldn't Bind Socket"), std::string::npos) << notices[0].text;
  }
}

// Each accepted call keeps its thread, and another thread takes over the waiting. Two open calls
// therefore make three threads, and one is left when both have ended.
TEST_F(ListenerTest, CallsAtOnceGetOwnThreadsAndSessionNumbers) {
  RegisterEcho();
  ASSERT_TRUE(StartServer(ServerKind::Pop3));
  uint16_t port = ServerListenPort(ServerKind::Pop3);
  ASSERT_NE(port, 0);
  int a = Connect(port);
  int b = Connect(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both are accepted before either says anything: one thread each.
  ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 3; }));
  ::write(b, "second\r\n", 8);
  ::write(a, "first\r\n", 7);
  std::string ra = ReadLine(a), rb = ReadLine(b);
  // Compared as a set, since which of the two connections gets number 1 is not fixed.
  std::set<std::string> numbers = {ra.substr(0, ra.find(' ')), rb.substr(0, rb.find(' '))};
  EXPECT_EQ(numbers, (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(ra.substr(ra.find(' ')), " first\r");
  ::close(a);
  ::close(b);
  ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 1; }));
  std::string log = MainLog();
  EXPECT_NE(log.find("POP3 - 1: Started Server Thread"), std::string::npos);
  EXPECT_NE(log.find("POP3 - 2: Incoming call from 127.0.0.1"), std::string::npos);
  // The thread waiting for a next call already has its number, 3, although nobody calls.
  EXPECT_NE(log.find("POP3 - 3: Started Server Thread"), std::string::npos);
  EXPECT_EQ(Count(log, "Ended Server Thread"), 2u);
}

TEST_F(ListenerTest, CallsBeyondTheSessionCapsAreToldTooBusy) {
  struct Case {
    uint32_t all, perAddress;
  };
  for (const Case c : {Case{2, 0}, Case{0, 2}}) {
    ChangeSettings([&](ServerSettings& s) {
      s.MaxSessions = c.all;
      s.MaxSessionsPerAddress = c.perAddress;
    });
    // Registered anew in each round, because the previous one ended with ResetServersForTesting.
    RegisterEcho();
    ASSERT_TRUE(StartServer(ServerKind::Pop3));
    uint16_t port = ServerListenPort(ServerKind::Pop3);
    int a = Connect(port), b = Connect(port);
    // Both sessions must hold their slots before the third call is made, or that call could take
    // one of them.
    ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 3; }));
    int third = Connect(port);
    // The refusal uses the POP3 error form, so a mail client can show it to its user.
    EXPECT_EQ(ReadLine(third), "-ERR QELTA Server too busy - try again later\r");
    EXPECT_EQ(ReadLine(third), "");  // and closed
    ::close(third);
    ::write(a, "x\r\n", 3);
    ReadLine(a);
    ::close(a);  // a slot is free again
    // Two threads are b's session and the one waiting. Calling before a's session is gone could
    // still meet the limit.
    ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 2; }));
    int fourth = Connect(port);
    ::write(fourth, "y\r\n", 3);
    const std::string echoed = ReadLine(fourth);
    EXPECT_EQ(echoed.substr(echoed.find(' ')), " y\r");
    ::close(fourth);
    ::close(b);
    StopServer(ServerKind::Pop3);
    ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 0; }));
    ResetServersForTesting();
  }
  EXPECT_NE(MainLog().find("Too many sessions - call from 127.0.0.1"), std::string::npos);
}

TEST_F(ListenerTest, StopEndsWaitingThreadForGood) {
  RegisterEcho();
  ASSERT_TRUE(StartServer(ServerKind::Pop3));
  uint16_t port = ServerListenPort(ServerKind::Pop3);
  // Makes sure a thread is really waiting for calls, so the stop is tested against a running
  // server.
  ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 1; }));
  StopServer(ServerKind::Pop3);
  EXPECT_TRUE(WaitForWorkerThreads(5000).empty());
  EXPECT_EQ(ServerThreadCount(), 0u);
  // A waiting thread is normally followed by another, so this pause gives a successor started by
  // mistake time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ServerThreadCount(), 0u);  // no thread took over
  // A refused connection shows that the listening socket is closed, not merely left unattended.
  EXPECT_EQ(Connect(port), -1);
  std::string log = MainLog();
  EXPECT_NE(log.find("POP3 - 1: Server Shutting down"), std::string::npos);
  // Stopping breaks off the accept on purpose, so it must not be reported as an error or start a
  // recovery.
  EXPECT_EQ(log.find("Accept error"), std::string::npos);
  EXPECT_EQ(log.find("Attempting recovery"), std::string::npos);
}

TEST_F(ListenerTest, ShutdownWakesOpenSessions) {
  RegisterEcho();
  ASSERT_TRUE(StartServer(ServerKind::Pop3));
  int a = Connect(ServerListenPort(ServerKind::Pop3));
  ASSERT_GE(a, 0);
  // One thread serves the open session and one waits for the next call.
  ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 2; }));
  // The session waits for a line that never comes; shutdown must not wait
  // for its time-out.
  StopServer(ServerKind::Pop3);
  // Stopping the server ends only the waiting for calls; this call wakes the session blocked in
  // its read. It comes second so that no new session can begin after it.
  InterruptSessions();
  uint32_t start = GetClock().TickCount();
  EXPECT_TRUE(WaitForWorkerThreads(4000).empty());
  // The unsigned difference stays right even if the tick count wraps around between the two
  // readings.
  EXPECT_LT(GetClock().TickCount() - start, 3000u);
  ::close(a);
}

TEST(AcceptBackoff, GrowsAndIsCappedShortWhenOutOfDescriptors) {
  struct Case {
    uint32_t failures, error, ms;
  };
  // The pause starts at 250 ms and doubles with each failure. The eighth would be 250 * 128 =
  // 32000 and is held at 30000, or at 1000 when descriptors have run out, since one may be freed
  // at any moment. The rows with 1000 failures make sure the doubling does not overflow.
  const Case cases[] = {{0, 0, 0},         {1, 0, 250},          {2, 0, 500},
                        {3, 0, 1000},      {8, 0, 30000},        {1000, 0, 30000},
                        {1, kWsaEmfile, 250}, {3, kWsaEmfile, 1000}, {8, kWsaEmfile, 1000},
                        {1000, kWsaEmfile, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptBackoffMs(c.failures, c.error), c.ms) << c.failures << " " << c.error;
  }
}

TEST_F(ListenerTest, LastingAcceptErrorDoesNotSpin) {
  RegisterEcho();
  ASSERT_TRUE(StartServer(ServerKind::Pop3));
  uint16_t port = ServerListenPort(ServerKind::Pop3);
  ASSERT_TRUE(WaitFor([] { return ServerThreadCount() == 1; }));
  // Put a non-socket under the listener's descriptor: every accept fails.
  int listenFd = -1;
  // Finds the server's descriptor from outside by trying each number after the three standard
  // streams. The port alone would also match an accepted connection, so SO_ACCEPTCONN has to
  // confirm that the socket is listening.
  for (int fd = 3; fd < 1024 && listenFd < 0; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 &&
        listening) {
      listenFd = fd;
    }
  }
  ASSERT_GE(listenFd, 0);
  int null = ::open("/dev/null", O_RDONLY);
  // dup2 replaces the descriptor in one step, so the number never becomes free for another thread
  // to reuse in between.
  ASSERT_EQ(::dup2(null, listenFd), listenFd);  // the waiting accept keeps the old socket
  ::close(null);
  int wake = Connect(port);  // ends the accept already waiting
  ASSERT_GE(wake, 0);
  ::close(wake);
  // With failures at about 0, 250 and 750 ms and the next due at 1750 ms, some three attempts fall
  // into this time. The limits of 2 and 4 leave room for a slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  size_t failures = Count(MainLog(), "Accept error - ");
  // Pauses of 250, 500 and 1000 ms: a handful of attempts, not thousands.
  EXPECT_GE(failures, 2u);
  EXPECT_LE(failures, 4u);
  // 10038 is the Windows Sockets code for an operation on something that is not a socket, which is
  // what /dev/null under the descriptor causes.
  EXPECT_NE(MainLog().find("Accept error - 10038"), std::string::npos);
  StopServer(ServerKind::Pop3);
  // The stop must also reach a thread that is in the middle of such a pause, without waiting
  // through further retries.
  EXPECT_TRUE(WaitForWorkerThreads(3000).empty());
}

}  // namespace
}  // namespace qelta
