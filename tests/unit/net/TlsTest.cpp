// TlsTest - a Socket switched to TLS: both sides of the handshake, what the
// client checks of the server's certificate, and that nothing unencrypted
// slips through around the switch.
#include "net/Tls.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "net/Socket.h"
#include "unit/net/NetTestSupport.h"
#include "unit/net/TlsTestCerts.h"

namespace qelta {
namespace {

using testing_support::LoggingFixture;
using testing_support::TempDir;
using testing_support::TestCerts;

class TlsTest : public LoggingFixture {
 protected:
  static void SetUpTestSuite() {
    certDir_ = new TempDir();
    certs_ = testing_support::MakeTestCerts(certDir_->Path());
    std::string error;
    server_ = TlsServerContext::Load(certs_.certFile, certs_.keyFile, error);
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    server_.reset();
    delete certDir_;
  }

  void SetUp() override {
    LoggingFixture::SetUp();
    NewConnection();
  }
  void NewConnection() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = Socket::Adopt(fds[0], 10);
    peer_ = Socket::Adopt(fds[1], 10);
  }

  static TlsClientOptions Trusting(const std::string& host) {
    TlsClientOptions o;
    o.host = host;
    o.caFile = certs_.caFile;
    return o;
  }

  // Runs the server's handshake on a thread while the client shakes hands.
  bool Handshake(const TlsClientOptions& options, bool* serverOk = nullptr) {
    auto server = std::async(std::launch::async,
                             [this] { return peer_->StartTlsServer(*server_); });
    bool ok = client_->StartTlsClient(options);
    // A client that gave up leaves the server waiting for the rest.
    if (!ok) client_->Interrupt();
    bool s = server.get();
    if (serverOk) *serverOk = s;
    return ok;
  }

  static inline TempDir* certDir_ = nullptr;
  static inline TestCerts certs_;
  static inline std::shared_ptr<TlsServerContext> server_;
  std::unique_ptr<Socket> client_;
  std::unique_ptr<Socket> peer_;
};

TEST_F(TlsTest, LinesTravelBothWaysOverAVerifiedConnection) {
  bool serverOk = false;
  ASSERT_TRUE(Handshake(Trusting("localhost"), &serverOk)) << client_->LastErrorText();
  ASSERT_TRUE(serverOk);
  EXPECT_TRUE(client_->TlsActive());
  // More than one receive buffer, so the line reader refills through TLS.
  std::string big(5000, 'x');
  ASSERT_TRUE(client_->SendText("USER ann\r\n" + big + "\r\n", TraceNone, 0));
  std::string line;
  ASSERT_TRUE(peer_->RecvLine(line, TraceNone, 1));
  EXPECT_EQ(line, "USER ann");
  ASSERT_TRUE(peer_->RecvLine(line, TraceNone, 1));
  EXPECT_EQ(line, big);
  ASSERT_TRUE(peer_->SendText("+OK\r\n", TraceNone, 1));
  ASSERT_TRUE(client_->RecvLine(line, TraceNone, 0));
  EXPECT_EQ(line, "+OK");
  // An orderly close reads as the peer having closed, as without TLS.
  peer_->Close();
  EXPECT_FALSE(client_->RecvLine(line, TraceNone, 0));
  EXPECT_EQ(client_->LastError(), ErrNoMoreData);
}

TEST_F(TlsTest, ASilentPeerTimesOutAsWithoutTls) {
  ASSERT_TRUE(Handshake(Trusting("localhost")));
  peer_->SetTimeouts(1);
  std::string line;
  EXPECT_FALSE(peer_->RecvLine(line, TraceNone, 1));
  EXPECT_EQ(peer_->LastError(), kWsaEtimedout);
  EXPECT_NE(peer_->LastErrorText().find("10060"), std::string::npos) << peer_->LastErrorText();
}

TEST_F(TlsTest, TheDottedAddressInTheCertificateIsAcceptedAsHostName) {
  EXPECT_TRUE(Handshake(Trusting("127.0.0.1"))) << client_->LastErrorText();
}

struct RefusedCase {
  const char* name;
  const char* host;
  bool trustTestCa;
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TlsRefusedTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TlsRefusedTest, AnUntrustedServerIsRefusedWithOpensslsReasonAndNothingMoreIsSent) {
  const RefusedCase& c = GetParam();
  TlsClientOptions o = Trusting(c.host);
  if (!c.trustTestCa) o.caFile = certs_.otherCaFile;
  EXPECT_FALSE(Handshake(o));
  EXPECT_EQ(client_->LastError(), ErrTlsNotVerified);
  EXPECT_NE(client_->TlsReason().find(c.reason), std::string::npos) << client_->TlsReason();
  EXPECT_NE(client_->LastErrorText().find(c.reason), std::string::npos);
  EXPECT_NE(MainLog().find("TLS handshake with"), std::string::npos);
  // A caller that goes on regardless cannot leak a password in clear.
  EXPECT_FALSE(client_->SendText("PASS secret\r\n", TraceNone, 0));
  EXPECT_FALSE(client_->StartTlsClient(o));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusedTest,
    ::testing::Values(RefusedCase{"WrongHostName", "mail.example.org", true, "hostname mismatch"},
                      RefusedCase{"WrongAddress", "127.0.0.2", true, "IP address mismatch"},
                      RefusedCase{"UnknownIssuer", "localhost", false, "local issuer"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

TEST_F(TlsTest, VerificationOffTakesAnyCertificateButWarnsAtEveryConnect) {
  TlsClientOptions o;
  o.host = "mail.example.org";
  o.verify = false;
  EXPECT_TRUE(Handshake(o)) << client_->LastErrorText();
  EXPECT_NE(MainLog().find("not verified - verification is off"), std::string::npos);
}

TEST_F(TlsTest, AMissingCaFileFailsBeforeAnythingIsSent) {
  TlsClientOptions o = Trusting("localhost");
  o.caFile = dir_.File("none.crt");
  EXPECT_FALSE(client_->StartTlsClient(o));
  EXPECT_EQ(client_->LastError(), ErrTlsHandshake);
  EXPECT_NE(client_->TlsReason().find("none.crt"), std::string::npos);
}

TEST_F(TlsTest, CommandsSentInClearBehindTheSwitchAreDiscarded) {
  // The attacker's packet: the command that asks for TLS and one more that
  // would run as if it had come over TLS.
  ASSERT_TRUE(client_->SendText("STARTTLS\r\nRSET\r\n", TraceNone, 0));
  std::string line;
  ASSERT_TRUE(peer_->RecvLine(line, TraceNone, 1));
  ASSERT_EQ(line, "STARTTLS");
  ASSERT_TRUE(Handshake(Trusting("localhost")));
  ASSERT_TRUE(client_->SendText("NOOP\r\n", TraceNone, 0));
  ASSERT_TRUE(peer_->RecvLine(line, TraceNone, 1));
  EXPECT_EQ(line, "NOOP");
}

TEST_F(TlsTest, AClearTextPeerFailsTheServersHandshake) {
  auto server = std::async(std::launch::async,
                           [this] { return peer_->StartTlsServer(*server_); });
  ASSERT_TRUE(client_->SendText("USER ann\r\nPASS secret\r\n", TraceNone, 0));
  client_->Interrupt();
  EXPECT_FALSE(server.get());
  EXPECT_EQ(peer_->LastError(), ErrTlsHandshake);
  std::string line;
  EXPECT_FALSE(peer_->RecvLine(line, TraceNone, 1));
}

// Sends bytes one at a time, 100 ms apart, until `done` is ready or the
// bytes run out; true when `done` became ready first.
bool Trickle(int fd, const std::string& bytes, std::future<bool>& done) {
  for (char c : bytes) {
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return true;
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
  }
  return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

TEST_F(TlsTest, ATricklingPeerCannotStretchAHandshakeOrARead) {
  // A record header announcing 512 bytes, then those bytes: 5 s of trickle
  // against a time-out of 1 s.
  const std::string record = std::string("\x16\x03\x01\x02\x00", 5) + std::string(45, '\x01');
  peer_->SetTimeouts(1);
  auto handshake = std::async(std::launch::async, [this] { return peer_->StartTlsServer(*server_); });
  ASSERT_TRUE(Trickle(client_->Handle(), record, handshake)) << "still shaking hands";
  EXPECT_FALSE(handshake.get());
  EXPECT_EQ(peer_->LastError(), kWsaEtimedout);

  // After the handshake: an application record trickled into one line.
  NewConnection();
  ASSERT_TRUE(Handshake(Trusting("localhost")));
  peer_->SetTimeouts(1);
  auto line = std::async(std::launch::async, [this] {
    std::string text;
    return peer_->RecvLine(text, TraceNone, 1);
  });
  const std::string data = std::string("\x17\x03\x03\x02\x00", 5) + std::string(45, '\x02');
  ASSERT_TRUE(Trickle(client_->Handle(), data, line)) << "still reading the line";
  EXPECT_FALSE(line.get());
  EXPECT_EQ(peer_->LastError(), kWsaEtimedout);
}

TEST_F(TlsTest, ServerContextRefusesUnusableFiles) {
  TempDir other;
  ASSERT_TRUE(testing_support::RunOpenssl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "1", "-subj", "/CN=x", "-keyout", "k.pem", "-out", "c.pem"},
      other.Path()));
  struct Case {
    std::string cert, key, expect;
  } cases[] = {
      {dir_.File("missing.crt"), certs_.keyFile, "missing.crt"},
      {certs_.certFile, dir_.File("missing.key"), "missing.key"},
      {certs_.certFile, other.File("k.pem"), "k.pem"},  // key of another certificate
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(TlsServerContext::Load(c.cert, c.key, error), nullptr) << c.cert << " " << c.key;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qelta
