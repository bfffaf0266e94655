// SocketTest - line reading, sending, time-outs, listeners, connecting and
// SOCKS of the Socket class, over socket pairs and loopback TCP.
#include "net/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/MainWindow.h"
#include "net/ConnectionCount.h"
#include "platform/Clock.h"
#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::LoggingFixture;
using testing_support::ReadFile;

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Reads until the other end has closed or an error occurs, so it blocks while that end stays open.
// Callers either destroy their Socket first or run this on a thread of its own.
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

// send may take only part of the data, hence the loop. If the reader has gone, MSG_NOSIGNAL turns
// the SIGPIPE that would end the test program into an error, and the rest is dropped without a
// report.
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Starts n non-blocking connects to port at once and waits up to half a
// second for their handshakes, accepting none. The clients' descriptors are
// left in fds; returns how many got connected. A connect the listener's
// queue had no room for is dropped and retried only a second later.
size_t ConnectBurst(uint16_t port, size_t n, std::vector<int>& fds) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = Loopback();
  std::vector<pollfd> pending;
  for (size_t i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    fds.push_back(fd);
    // A non-blocking connect normally reports EINPROGRESS and finishes later. One that fails at
    // once is not waited for, but its descriptor is already in fds, so the caller still closes it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS)
      pending.push_back({fd, POLLOUT, 0});
  }
  size_t connected = 0;
  // The wait is shorter than the one-second retry, so a connect that was dropped at first cannot
  // slip in late and count as connected.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
    if (::poll(pending.data(), pending.size(), 50) <= 0) continue;
    for (size_t i = 0; i < pending.size();) {
      if (pending[i].revents == 0) {
        ++i;
        continue;
      }
      // poll reports failed connects as well as finished ones, and SO_ERROR tells them apart.
      // Starting from -1 keeps a failed getsockopt from passing as a connection.
      int err = -1;
      socklen_t len = sizeof err;
      getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) ++connected;
      // The last entry fills the gap and i stays where it is, because the entry moved in has not
      // been looked at yet.
      pending[i] = pending.back();
      pending.pop_back();
    }
  }
  return connected;
}

// The kernel's own cap on any listen queue, or 0 when it cannot be read.
size_t SystemBacklogCap() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  size_t cap = 0;
  in >> cap;
  return cap;
}

// Adds a fake clock and zeroed connection counts to the logging fixture. Both are reached through
// free functions and so are shared by the whole process, which is why each test sets them up
// afresh.
class SocketTest : public LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    SetClockForTesting(&clock_);  // Close's 500 ms pause costs nothing here
    ResetConnectionCountsForTesting();
  }
  void TearDown() override {
    // clock_ dies with the fixture, so the global pointer to it has to be cleared here, before a
    // later test could use it.
    SetClockForTesting(nullptr);
    LoggingFixture::TearDown();
  }
  // Our end of a connected pair; the test holds the other end.
  std::unique_ptr<Socket> Pair(int& peer, int32_t timeout = 5) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    // The Socket owns fds[0] and closes it when destroyed, which several tests use to signal end
    // of data. The raw descriptor in peer belongs to the test, which must close it.
    return Socket::Adopt(fds[0], timeout);
  }
  // A loopback listener on a free port.
  std::unique_ptr<Socket> Listener(uint16_t& port) {
    auto l = std::make_unique<Socket>();
    EXPECT_TRUE(l->Create(5, false));
    // Port 0 lets the system pick a free port, and getsockname below reads back which one it was.
    // The port is handed out in host byte order, as Connect takes it.
    EXPECT_TRUE(l->Bind(0, Loopback()));
    EXPECT_TRUE(l->Listen(10));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(l->Handle(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return l;
  }

  FakeClock clock_{1000000, 1000};
};

struct LineCase {
  const char* name;
  std::string input;
  // A reply between two reads changes how a following LF is treated. With "a\n\nb\n" read straight
  // through, the second LF gives an empty line, but after a reply to "a" it is taken as the rest
  // of that line's ending and skipped.
  bool replyAfterEach;
  std::vector<std::string> lines;
};

TEST_F(SocketTest, LineEndsInAnyMix) {
  const LineCase cases[] = {
      {"CR LF answered after each line", "USER a\r\nPASS b\r\n", true, {"USER a", "PASS b"}},
      {"LF LF read at once", "a\n\nb\n", false, {"a", "", "b"}},
      {"CR LF CR LF read at once", "a\r\n\r\nb\r\n", false, {"a", "", "b"}},
      {"empty LF line right after a reply is not seen", "a\n\nb\n", true, {"a", "b"}},
      {"LF CR pairs", "a\n\rb\n\r", false, {"a", "b"}},
      {"CR alone", "a\rb\r", false, {"a", "b"}},
  };
  for (const LineCase& c : cases) {
    int peer;
    auto s = Pair(peer);
    WriteAll(peer, c.input);
    ::shutdown(peer, SHUT_WR);
    std::vector<std::string> got;
    std::string line;
    // The peer's sending side is already shut, so after the last line the read fails at once with
    // ErrNoMoreData instead of waiting for the time-out.
    while (s->RecvLine(line, TraceNone, 0)) {
      got.push_back(line);
      if (c.replyAfterEach) s->SendText("+OK\r\n", TraceNone, 0);
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(s->LastError(), ErrNoMoreData) << c.name;
    ::close(peer);
  }
}

TEST_F(SocketTest, InteractiveEcho) {
  struct EchoCase {
    int32_t mode;
    std::string typed;
    std::string line;
    std::string echo;
  };
  // Typing a, b, backspace, c, CR leaves the line "ac". A backspace is echoed as "\b \b", which
  // steps back, blanks the character and steps back again. EchoMask shows a star for each
  // character, and EchoNone sends nothing for the same input, not even the line end.
  const EchoCase cases[] = {
      {EchoAll, "ab\bc\r", "ac", "ab\b \bc\r\n"},
      {EchoMask, "ab\bc\r", "ac", "**\b \b*\r\n"},
      {EchoNone, "ab\bc\r", "ac", ""},
      {EchoMask, "\bx\r", "x", "\a*\r\n"},  // the bell on an empty line, in every mode
      {EchoNone, "\bx\r", "x", "\a"},
  };
  for (const EchoCase& c : cases) {
    int peer;
    auto s = Pair(peer);
    WriteAll(peer, c.typed);
    std::string line;
    ASSERT_TRUE(s->RecvLine(line, TraceNone, 0, true, c.mode));
    EXPECT_EQ(line, c.line) << c.mode << " " << c.typed;
    // Destroying the Socket closes our end, without which ReadAll would wait for more echo
    // forever.
    s.reset();
    EXPECT_EQ(ReadAll(peer), c.echo) << c.mode << " " << c.typed;
    ::close(peer);
  }
  // Without echo a backspace is ordinary data.
  int peer;
  auto s = Pair(peer);
  WriteAll(peer, "a\bb\r\n");
  std::string line;
  ASSERT_TRUE(s->RecvLine(line, TraceNone, 0));
  EXPECT_EQ(line, "a\bb");
  ::close(peer);
}

TEST_F(SocketTest, OverlongLineFailsTheRead) {
  // The limit is inclusive: a line of exactly kMaxLineLength characters is returned whole, and one
  // character more fails the read. The line end does not count towards the length.
  for (size_t length : {kMaxLineLength, kMaxLineLength + 1}) {
    int peer;
    auto s = Pair(peer);
    // The writer has its own thread because a long line may not fit into the socket buffers, and
    // sending it from here would then block before anyone reads.
    std::thread writer([peer, length] { WriteAll(peer, std::string(length, 'x') + "\r\nnext\r\n"); });
    std::string line;
    bool ok = s->RecvLine(line, TraceNone, 0);
    if (length == kMaxLineLength) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(line.size(), length);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(s->LastError(), kWsaEmsgsize);
      EXPECT_LE(line.size(), kMaxLineLength);
    }
    // Closing the reading end comes before the join. After the failed read the writer may still be
    // blocked in send, and only the close makes that send fail and the thread end.
    s.reset();
    writer.join();
    ::close(peer);
  }
}

TEST_F(SocketTest, PeerGoneAndTimeOut) {
  int peer;
  auto s = Pair(peer, 1);
  WriteAll(peer, "partial");
  std::string line;
  // Nothing more comes: the read gives up after the time-out.
  EXPECT_FALSE(s->RecvLine(line, TraceNone, 0));
  EXPECT_EQ(s->LastError(), kWsaEtimedout);
  EXPECT_NE(s->LastErrorText().find("10060"), std::string::npos);
  ::close(peer);
  // The same socket is read again after its time-out. A time-out does not end the connection, so
  // this read goes back to the socket and finds that the peer has closed.
  EXPECT_FALSE(s->RecvLine(line, TraceNone, 0));
  EXPECT_EQ(s->LastError(), ErrNoMoreData);
  EXPECT_NE(MainLog().find("No more data during Socket::GetByte (addr:"), std::string::npos);
}

TEST_F(SocketTest, ZeroTimeoutMeansOneHour) {
  int peer;
  auto s = Pair(peer);
  s->SetTimeouts(0);
  // The kernel's own options are read back for both directions, since waiting for the time-out
  // itself would take an hour.
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(s->Handle(), SOL_SOCKET, option, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 3600);
  }
  ::close(peer);
}

TEST_F(SocketTest, SendDeliversEveryByteOrFails) {
  // Four megabytes are meant to exceed what the pair can buffer, so one send cannot take it all.
  // The pattern repeats every 23 bytes, which no power of two is a multiple of: a lost block of
  // 4096 bytes shifts the rest by 2 letters and shows up in the comparison.
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  {
    int peer;
    auto s = Pair(peer);
    std::string received;
    std::thread reader([&] { received = ReadAll(peer); });
    EXPECT_TRUE(s->SendText(big, TraceNone, 0));
    s.reset();
    reader.join();
    // Comparing to a bool keeps a failure from printing both four-megabyte strings.
    EXPECT_EQ(received == big, true);
    ::close(peer);
  }
  {
    // A peer that stops reading: the part that fit is no success.
    int peer;
    auto s = Pair(peer, 1);
    EXPECT_FALSE(s->SendText(big, TraceNone, 0));
    EXPECT_EQ(s->LastError(), kWsaEtimedout);
    ::close(peer);
  }
  {
    // A peer that has gone: an error result, not a SIGPIPE.
    int peer;
    auto s = Pair(peer);
    ::close(peer);
    EXPECT_FALSE(s->SendText("+OK\r\n", TraceNone, 0));
    EXPECT_NE(s->LastError(), 0u);
  }
}

// A signal handler cannot capture locals, so the count is global. It is atomic because the handler
// runs on the sender thread while the test reads it from its own.
std::atomic<int> signalsCaught{0};

TEST_F(SocketTest, SendInterruptedBySignalSendsTheRest) {
  // Without SA_RESTART a signal makes a blocked send return the part already
  // queued; the rest must still go out, and the send is then a success.
  struct sigaction quiet {}, old{};
  quiet.sa_handler = [](int) { ++signalsCaught; };
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 19);
  int peer;
  auto s = Pair(peer);
  bool ok = false;
  std::thread sender([&] { ok = s->SendText(big, TraceNone, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // blocked: nobody reads yet
  // The signal goes to the sender thread alone, as one delivered to another thread would not
  // interrupt its send. The pause after it lets the handler run before the reader starts making
  // room.
  pthread_kill(sender.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string received;
  std::thread reader([&] { received = ReadAll(peer); });
  sender.join();
  // The Socket may only go once the sender has been joined, because that thread is still using it
  // until then.
  s.reset();  // end of data for the reader
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(signalsCaught.load(), 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(received.size(), big.size());
  EXPECT_EQ(received == big, true);
  ::close(peer);
}

TEST_F(SocketTest, TraceEntries) {
  ChangeSettings([](ServerSettings& s) {
    s.LogPop3Server = 1;
    s.LogPop3Client = 1;
    s.LogSmtpServer = 0;
  });
  int peer;
  auto s = Pair(peer);
  WriteAll(peer, "USER a\r\n");
  std::string line;
  ASSERT_TRUE(s->RecvLine(line, TracePop3Server, 0x1f));
  s->SendText("+OK\r\n", TracePop3Server, 0x1f);
  s->SendText("NOOP\r\n", TracePop3Client, 3);
  s->SendText("250 ok\r\n", TraceSmtpServer, 3);
  // Server entries start with the session number as eight hex digits, so 0x1f appears as 0000001f,
  // followed by < for received and > for sent lines. Client entries carry no number, and a
  // protocol whose setting is 0 writes nothing.
  std::string server = ReadFile(GetLogPaths().Pop3Server);
  EXPECT_NE(server.find("0000001f<USER a\r\n"), std::string::npos);
  EXPECT_NE(server.find("0000001f>+OK\r\n"), std::string::npos);
  std::string client = ReadFile(GetLogPaths().Pop3Client);
  EXPECT_NE(client.find(">NOOP\r\n"), std::string::npos);
  EXPECT_EQ(client.find("00000003"), std::string::npos);
  EXPECT_EQ(ReadFile(GetLogPaths().SmtpServer), "");
  ::close(peer);
}

TEST_F(SocketTest, AcceptClassifiesAndCloseUncounts) {
  uint16_t port;
  auto listener = Listener(port);
  Socket client;
  ASSERT_TRUE(client.Create(5, false));
  ASSERT_TRUE(client.Connect(Loopback(), port));
  auto served = listener->Accept();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->PeerText(), "127.0.0.1");
  EXPECT_EQ(served->Kind(), uint32_t(ConnectionLocal));
  EXPECT_EQ(served->Timeout(), 5);
  // Both ends live in this process and each is counted, so one connection makes two.
  EXPECT_EQ(LocalConnectionCount(), 2);
  served->Close();
  client.Close();
  EXPECT_EQ(LocalConnectionCount(), 0);
  EXPECT_NE(MainLog().find("Local Connection (2)"), std::string::npos);
}

TEST_F(SocketTest, DialUpConnectionsAreRemoteAndTheLastOneAsksForIdleCheck) {
  MainWindow window(GetClock());
  ASSERT_TRUE(window.Create());
  SetMainWindow(&window);
  // With loopback declared the dial-up address, the connection that counted as local in the test
  // above now counts as remote.
  SetDialUpAddress(Loopback());
  uint16_t port;
  auto listener = Listener(port);
  Socket client;
  ASSERT_TRUE(client.Create(5, false));
  ASSERT_TRUE(client.Connect(Loopback(), port));
  auto served = listener->Accept();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->Kind(), uint32_t(ConnectionRemote));
  EXPECT_EQ(RemoteConnectionCount(), 2);
  int idleChecks = 0;
  WindowMessage msg;
  // The count drops from 2 to 1 here, so no message may be posted yet. Closing the client brings
  // it to 0, and just that step posts the one WM_CLIENT_DONE.
  served->Close();
  while (window.PeekMessage(msg)) idleChecks += msg.message == WM_CLIENT_DONE;
  EXPECT_EQ(idleChecks, 0);
  client.Close();
  while (window.PeekMessage(msg)) {
    if (msg.message == WM_CLIENT_DONE && msg.wParam == 1) ++idleChecks;
  }
  EXPECT_EQ(idleChecks, 1);
  EXPECT_EQ(RemoteConnectionCount(), 0);
  EXPECT_NE(MainLog().find("Remote Connection because RAS address (1)"), std::string::npos);
  // The window is a local object, so it is withdrawn as the main window before it is destroyed.
  SetMainWindow(nullptr);
  window.Destroy();
}

TEST_F(SocketTest, StoppedListenerEndsWaitingAcceptForGood) {
  SetClockForTesting(nullptr);
  uint16_t port;
  auto listener = Listener(port);
  std::atomic<bool> returned{false};
  uint32_t error = 0;
  std::thread acceptor([&] {
    auto s = listener->Accept();
    // The error is stored on the acceptor thread and read only after the join, so a plain variable
    // will do. The flag is atomic because it is checked while the thread is still running.
    error = listener->LastError();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  listener->StopListener();
  acceptor.join();
  EXPECT_EQ(error, kWsaEintr);
  // Later accepts fail at once and nothing listens on the port again.
  EXPECT_EQ(listener->Accept(), nullptr);
  EXPECT_EQ(listener->LastError(), kWsaEintr);
  // A deliberate stop must not be taken for a broken listener, or Accept would set it listening
  // again.
  EXPECT_EQ(MainLog().find("Attempting recovery"), std::string::npos);
  Socket client;
  ASSERT_TRUE(client.Create(5, false));
  EXPECT_FALSE(client.Connect(Loopback(), port));
  EXPECT_EQ(client.LastError(), kWsaEconnrefused);
}

TEST_F(SocketTest, AcceptRecoversListenerThatLostListeningState) {
  SetClockForTesting(nullptr);
  uint16_t port;
  auto listener = Listener(port);
  std::unique_ptr<Socket> served;
  std::thread acceptor([&] { served = listener->Accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Not a stop: the socket merely stops listening (EINVAL, 10022).
  ::shutdown(listener->Handle(), SHUT_RDWR);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // It listens again on its own port, not on one the system picked.
  Socket client;
  ASSERT_TRUE(client.Create(5, false));
  bool connected = client.Connect(Loopback(), port);
  // Without a connection the acceptor would stay in Accept and the join below would never return.
  if (!connected) listener->StopListener();  // let the acceptor go
  acceptor.join();
  EXPECT_TRUE(connected);
  EXPECT_TRUE(served);
  EXPECT_NE(MainLog().find("Socket Accept Error - Attempting recovery!!!"), std::string::npos);
}

// The servers listen with backlog 10; a burst of many more callers must
// still all get through the handshake and wait to be accepted, both on a
// fresh listener and on one that had to listen anew.
TEST_F(SocketTest, BurstOfCallersAllWaitToBeAccepted) {
  constexpr size_t kCallers = 64;
  const size_t cap = SystemBacklogCap();
  if (cap != 0 && cap < kCallers) GTEST_SKIP() << "net.core.somaxconn is " << cap;
  for (bool relistened : {false, true}) {
    SCOPED_TRACE(relistened ? "after recovery" : "as listened");
    uint16_t port;
    auto listener = Listener(port);
    std::unique_ptr<Socket> first;
    std::thread acceptor;
    if (relistened) {
      acceptor = std::thread([&] { first = listener->Accept(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::shutdown(listener->Handle(), SHUT_RDWR);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<int> fds;
    const size_t connected = ConnectBurst(port, kCallers, fds);
    EXPECT_EQ(connected, kCallers);
    size_t served = 0;
    if (relistened) {
      if (connected == 0) listener->StopListener();  // let the acceptor go
      acceptor.join();
      // The acceptor thread has already taken one caller in the recovery round, so the loop below
      // has 63 of the 64 left to accept.
      served += first != nullptr;
    }
    // Only those connected: an Accept for a dropped caller would wait.
    while (served < connected && listener->Accept()) ++served;
    EXPECT_EQ(served, connected);
    for (int fd : fds) ::close(fd);
  }
}

TEST_F(SocketTest, ConnectByNameTakesDigitsAsDottedAddress) {
  uint16_t port;
  auto listener = Listener(port);
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"localhost", true}, {"256.0.0.1", false}, {"1abc", false},
  };
  for (auto& [host, ok] : cases) {
    Socket client;
    ASSERT_TRUE(client.Create(5, false));
    EXPECT_EQ(client.ConnectByName(host, port), ok) << host;
    if (ok) {
      auto served = listener->Accept();
      EXPECT_TRUE(served) << host;
    } else {
      EXPECT_NE(client.LastError(), 0u) << host;
    }
  }
}

// A listener on every interface takes IPv6 and IPv4 callers on one socket;
// an IPv4 caller shows as IPv4 (never as ::ffff:a.b.c.d), so the IPv4
// rules and texts stay what they were.
TEST_F(SocketTest, ListenersTakeBothFamilies) {
  const struct {
    const char* listenOn;
    const char* caller;
    const char* peer;
    // Address() is expected to be 0 for an IPv6 caller, which has no IPv4 form.
    uint32_t ipv4;
  } cases[] = {
      {"", "127.0.0.1", "127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"", "::1", "::1", 0},
      {"::1", "::1", "::1", 0},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", htonl(INADDR_LOOPBACK)},
  };
  for (const auto& c : cases) {
    Socket l;
    ASSERT_TRUE(l.Create(5, false));
    ASSERT_TRUE(l.BindListener(0, 0, c.listenOn)) << c.listenOn << " " << l.LastError();
    ASSERT_TRUE(l.Listen(10));
    Socket client;
    ASSERT_TRUE(client.Create(5, false));
    ASSERT_TRUE(client.ConnectByName(c.caller, l.Port()))
        << c.listenOn << " <- " << c.caller << " port " << l.Port() << " " << client.LastError();
    auto served = l.Accept();
    ASSERT_TRUE(served) << c.listenOn;
    EXPECT_EQ(served->PeerText(), c.peer) << c.listenOn << " <- " << c.caller;
    EXPECT_EQ(served->Address(), c.ipv4) << c.listenOn << " <- " << c.caller;
    EXPECT_EQ(client.PeerAddress().Text(), c.peer) << c.caller;
  }
  Socket bad;
  ASSERT_TRUE(bad.Create(5, false));
  // Text that is no address must fail the bind rather than fall back to listening on every
  // interface.
  EXPECT_FALSE(bad.BindListener(0, 0, "not-an-address"));
  EXPECT_EQ(bad.LastError(), kWsaEinval);
}

TEST_F(SocketTest, ConnectRetriesWithinRetryTime) {
  // A port nothing listens on.
  uint16_t port;
  {
    // The listener is destroyed at the end of this block, which frees the port again, so connects
    // to it are refused.
    auto l = Listener(port);
  }
  ChangeSettings([](ServerSettings& s) { s.ConnectRetryTime = 1; });
  Socket client;
  ASSERT_TRUE(client.Create(5, false));
  uint32_t start = GetClock().TickCount();
  EXPECT_FALSE(client.Connect(Loopback(), port));
  EXPECT_EQ(client.LastError(), kWsaEconnrefused);
  // Attempts at 0, 250, ... 1250 ms: the one after 1000 ms is the last.
  EXPECT_EQ(GetClock().TickCount() - start, 1250u);
  std::string log = MainLog();
  size_t retries = 0;
  for (size_t at = log.find("Retrying connection to 0100007f"); at != std::string::npos;
       at = log.find("Retrying connection to 0100007f", at + 1)) {
    ++retries;
  }
  // Six attempts are made, at 0, 250, 500, 750, 1000 and 1250 ms, and the first one is not a
  // retry.
  EXPECT_EQ(retries, 5u);
}

// A one-shot SOCKS 4 server: records the request, answers with `reply`,
// then reads one relayed line.
class FakeSocks {
 public:
  // The listener is ready and port is set before the thread starts, so a client can connect as
  // soon as the constructor returns.
  FakeSocks(std::string reply, size_t userLength) {
    listener_.Create(5, false);
    listener_.Bind(0, Loopback());
    listener_.Listen(10);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener_.Handle(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, reply, userLength] {
      auto c = listener_.Accept();
      if (!c) return;
      // A request has 8 fixed bytes, the user id and a closing zero, which makes 13 for "fred".
      // The exact size matters, since ReadBytes would wait for bytes that never come.
      request.resize(9 + userLength);
      if (!c->ReadBytes(request.data(), request.size())) return;
      c->SendBytes(reply.data(), reply.size());
      if (reply.size() < 8) return;  // a short reply, then the server hangs up
      std::string line;
      if (c->RecvLine(line, TraceNone, 0)) relayed = line;
    });
  }
  ~FakeSocks() { Join(); }
  // Stopping the listener first frees a thread that is still waiting in Accept. request and
  // relayed are written by that thread, so read them only after this call. The destructor can call
  // it again because a joined thread is skipped.
  void Join() {
    listener_.StopListener();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port = 0;
  std::string request;
  std::string relayed;

 private:
  Socket listener_;
  std::thread thread_;
};

TEST_F(SocketTest, SocksVersion4) {
  struct SocksCase {
    std::string reply;
    bool ok;
    uint32_t error;
    const char* log;
  };
  // Pads the two meaningful bytes to the full 8-byte reply. The first byte may be 0 or 4, and the
  // second must be 0x5a for success; 0x5b is refused and logged in decimal as 91.
  const std::string rest(6, '\0');
  const SocksCase cases[] = {
      {std::string("\0\x5a", 2) + rest, true, 0, nullptr},
      {std::string("\x04\x5a", 2) + rest, true, 0, nullptr},
      {std::string("\0\x5b", 2) + rest, false, ErrSocksResult, "Bad SOCKS Return Code - 91\r\n"},
      {std::string("\x05\x5a", 2) + rest, false, ErrSocksVersion, "Bad SOCKS Result Version - 5\r\n"},
      {std::string("\0\x5a", 2), false, ErrNoMoreData, "Error receiving SOCKS Result - 10503"},
  };
  in_addr target{};
  inet_aton("10.1.2.3", &target);
  for (const SocksCase& c : cases) {
    FakeSocks socks(c.reply, 4);
    ChangeSettings([&](ServerSettings& s) {
      s.SOCKSServerName = "127.0.0.1";
      s.SOCKSServerPort = socks.port;
      s.SOCKSServerUserId = "fred";
    });
    Socket client;
    ASSERT_TRUE(client.Create(5, true));
    EXPECT_EQ(client.Connect(target.s_addr, 110), c.ok);
    EXPECT_EQ(client.LastError(), c.error);
    // The peer shown is the target, not the SOCKS server the socket is really connected to, and
    // this holds for failed connects too.
    EXPECT_EQ(client.PeerText(), "10.1.2.3");
    if (c.ok) client.SendText("hello\r\n", TraceNone, 0);
    client.Close();
    socks.Join();
    EXPECT_EQ(socks.request, std::string("\x04\x01\x00\x6e\x0a\x01\x02\x03" "fred\0", 13));
    EXPECT_EQ(socks.relayed, c.ok ? "hello" : "");
    if (c.log) {
      EXPECT_NE(MainLog().find(c.log), std::string::npos) << c.log;
    }
  }
}

TEST_F(SocketTest, SocksServerDownAndTargetOnSocksPort) {
  uint16_t port;
  auto listener = Listener(port);
  uint16_t closedPort;
  {
    auto l = Listener(closedPort);
  }
  ChangeSettings([&](ServerSettings& s) {
    s.SOCKSServerName = "127.0.0.1";
    s.SOCKSServerPort = closedPort;
  });
  in_addr target{};
  inet_aton("10.1.2.3", &target);
  Socket client;
  ASSERT_TRUE(client.Create(5, true));
  EXPECT_FALSE(client.Connect(target.s_addr, 110));
  // 10061 is the number for a refused connection, here from the SOCKS server's closed port and not
  // from the target.
  EXPECT_NE(MainLog().find("Error connecting to SOCKS Server - 10061"), std::string::npos);

  // A target on the SOCKS server's own port is reached directly.
  ChangeSettings([&](ServerSettings& s) { s.SOCKSServerPort = port; });
  Socket direct;
  ASSERT_TRUE(direct.Create(5, true));
  ASSERT_TRUE(direct.Connect(Loopback(), port));
  // Sending before the Accept works because the system has already completed the connection and
  // keeps the data until it is read.
  direct.SendText("plain\r\n", TraceNone, 0);
  auto served = listener->Accept();
  ASSERT_TRUE(served);
  std::string line;
  ASSERT_TRUE(served->RecvLine(line, TraceNone, 0));
  // The first bytes to arrive are the text itself, which shows that no SOCKS request was sent
  // ahead of it.
  EXPECT_EQ(line, "plain");
}

}  // namespace
}  // namespace qelta
