// SmtpAuthTest - EHLO, STARTTLS and AUTH of the SMTP engine, with the
// connection's TLS state played by the output and logins by the backend.
#include <gtest/gtest.h>

#include <map>

#include "core/Base64.h"
#include "servers/SmtpSession.h"
#include "store/UserList.h"
#include "unit/net/NetTestSupport.h"
#include "unit/servers/FakeSmtpBackend.h"
#include "unit/servers/SmtpFixture.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::SmtpFixture;

class TlsSmtpOutput : public RecordingSmtpOutput {
 public:
  bool available = true;
  bool active = false;
  bool handshakeOk = true;
  bool TlsAvailable() const override { return available; }
  bool TlsActive() const override { return active; }
  // The assignment is meant: the result of the handshake is both the new TLS state and the return
  // value.
  bool StartTls() override { return active = handshakeOk; }
};

class LoginBackend : public FakeSmtpBackend {
 public:
  std::map<std::string, std::string> passwords{{"alice", "s3cret"}};
  // Counts the passwords the backend turned down; it stays 0 when the engine refuses AUTH without
  // asking.
  int failures = 0;
  // The name is copied because the map is keyed by std::string and cannot be searched with a
  // string_view. An unknown user and a wrong password look the same to the engine, and out is
  // filled on success alone.
  bool CheckLogin(std::string_view id, std::string_view password, UserRecord& out) override {
    auto it = passwords.find(std::string(id));
    if (it == passwords.end() || it->second != password) {
      ++failures;
      return false;
    }
    out.UserId = it->first;
    return true;
  }
};

// View() refers to the encoder's temporary result, so the text is copied into a string before that
// temporary goes away.
std::string B64(std::string_view text) { return std::string(Base64Encode(text).View()); }

// Sends SMTP lines straight to a session made by Open(). The published user list makes alice a
// known local user, while her password is held by LoginBackend.
class SmtpAuthTest : public SmtpFixture {
 protected:
  void SetUp() override {
    SmtpFixture::SetUp();
    ChangeSettings([](ServerSettings& s) {
      s.LocalDomains = "example.com";
      s.DefaultDomain = "example.com";
      s.RefuseSMTPConnections = "";
    });
    auto users = std::make_shared<UserList>();
    UserRecord alice;
    alice.UserId = "alice";
    users->AddUser(alice);
    PublishUsers(users);
  }
  void TearDown() override {
    // The session goes first, so that it does not outlive the user list and the settings it worked
    // with.
    session_.reset();
    PublishUsers(std::make_shared<UserList>());
    SmtpFixture::TearDown();
  }
  // A fresh call: TLS not yet started.
  void Open(bool remoteCaller = false, bool requireTls = false) {
    out_.active = false;
    SmtpSessionOptions o;
    o.session = 4;
    o.hostName = "mail.example.com";
    o.remoteCaller = remoteCaller;
    o.requireTls = requireTls;
    session_ = std::make_unique<SmtpSession>(backend_, out_, o);
  }
  // Returns the last reply to this line. The return value of HandleLine is dropped, so tests on
  // the end of a call use it directly.
  std::string Say(const std::string& line) {
    out_.replies.clear();
    session_->HandleLine(line);
    return out_.Last();
  }
  void OverTls() {
    ASSERT_EQ(Say("STARTTLS"), "220 Ready to start TLS\r\n");
    ASSERT_TRUE(out_.active);
  }

  LoginBackend backend_;
  TlsSmtpOutput out_;
  std::unique_ptr<SmtpSession> session_;
};

TEST_F(SmtpAuthTest, EhloNamesTheExtensionsTheConnectionReallyHas) {
  const std::string hello = "250-mail.example.com QELTA SMTP Server - Hello pc1, pleased to meet you\r\n";
  struct Case {
    bool available, active;
    const char* rest;
  } cases[] = {
      {false, false, "250-PIPELINING\r\n250 8BITMIME\r\n"},
      {true, false, "250-PIPELINING\r\n250-8BITMIME\r\n250 STARTTLS\r\n"},
      {true, true, "250-PIPELINING\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n"},
  };
  for (const Case& c : cases) {
    out_.available = c.available;
    Open();
    // Set after Open(), which turns active off.
    out_.active = c.active;
    // The last line of the reply has "250 " and the ones before it "250-", so the mark on 8BITMIME
    // depends on whether something follows. AUTH is offered once TLS is active, and STARTTLS while
    // it is available but not active.
    EXPECT_EQ(Say("EHLO pc1"), hello + c.rest) << c.available << c.active;
  }
  // HELO stays as it was.
  EXPECT_EQ(Say("HELO pc1"), "250 mail.example.com QELTA SMTP Server - Hello pc1, pleased to meet you\r\n");
}

TEST_F(SmtpAuthTest, EhloWithARefusedNameEndsTheCallAsHeloDoes) {
  ChangeSettings([](ServerSettings& s) { s.RefuseSMTPConnections = "spam.example"; });
  Open();
  out_.replies.clear();
  EXPECT_FALSE(session_->HandleLine("EHLO relay.spam.example"));
  EXPECT_EQ(out_.Last(), "421 QELTA SMTP Server refusing connection\r\n");
}

TEST_F(SmtpAuthTest, StartTlsWithoutACertificateGetsTheRefusalOfRfc3207) {
  out_.available = false;
  Open();
  EXPECT_EQ(Say("STARTTLS"), "454 TLS not available due to temporary reason\r\n");
  // The credentials are right, yet the engine refuses before looking at them, as the failure count
  // of 0 confirms.
  EXPECT_EQ(Say("AUTH PLAIN " + B64(std::string("\0alice\0s3cret", 13))), "502 5.5.1 AUTH not available\r\n");
  EXPECT_EQ(backend_.failures, 0);
}

TEST_F(SmtpAuthTest, StartTlsForgetsTheTransactionAndCannotBeRepeated) {
  Open();
  ASSERT_EQ(Say("MAIL FROM:<alice@example.com>").substr(0, 3), "250");
  OverTls();
  EXPECT_FALSE(session_->MailGiven());
  // What was said before the handshake does not count afterwards, so the sender has to be given
  // again.
  EXPECT_EQ(Say("RCPT TO:<bob@remote.example>"), "503 Need MAIL before RCPT\r\n");
  EXPECT_EQ(Say("STARTTLS"), "503 5.5.1 TLS already active\r\n");
}

TEST_F(SmtpAuthTest, AFailedHandshakeEndsTheSession) {
  out_.handshakeOk = false;
  Open();
  out_.replies.clear();
  EXPECT_FALSE(session_->HandleLine("STARTTLS"));
}

TEST_F(SmtpAuthTest, NoPasswordIsTakenBeforeTls) {
  Open();
  // When TLS is optional, AUTH in plain text gets 538. When it is required, the general 530 comes
  // instead, and for MAIL as well.
  EXPECT_EQ(Say("AUTH LOGIN"), "538 5.7.11 Encryption required for requested authentication mechanism\r\n");
  // No exchange was opened, so the next line is read as a command and not as a password.
  EXPECT_FALSE(session_->AwaitingAuthResponse());
  Open(false, true);
  EXPECT_EQ(Say("AUTH PLAIN"), "530 5.7.0 Must issue a STARTTLS command first\r\n");
  EXPECT_EQ(Say("MAIL FROM:<alice@example.com>"), "530 5.7.0 Must issue a STARTTLS command first\r\n");
  OverTls();
  EXPECT_EQ(Say("MAIL FROM:<alice@example.com>").substr(0, 3), "250");
}

TEST_F(SmtpAuthTest, AuthExchanges) {
  // PLAIN packs three fields into one string, parted by zero bytes: the identity to act as, the
  // user and the password. The length is given because a C string would stop at the first zero: 1
  // + 5 + 1 + 6 = 13 here, and 12 with "guess".
  const std::string plainOk = B64(std::string("\0alice\0s3cret", 13));
  const std::string plainWrong = B64(std::string("\0alice\0guess", 12));
  // In the table, an empty first field or one equal to the user is accepted, but "bob" with
  // alice's valid password is refused as if the password were wrong. Decoding errors get 501
  // without reaching the backend; "YW=j" fails because padding may stand at the end alone.
  // Credentials sent with the command save one 334 step.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> replies;
    bool authenticated;
  } cases[] = {
      {"plain initial", {"AUTH PLAIN " + plainOk}, {"235 2.7.0 Authentication successful\r\n"}, true},
      {"plain asked", {"auth plain", plainOk}, {"334 \r\n", "235 2.7.0 Authentication successful\r\n"}, true},
      {"plain as itself", {"AUTH PLAIN " + B64(std::string("alice\0alice\0s3cret", 18))},
       {"235 2.7.0 Authentication successful\r\n"}, true},
      {"plain for another", {"AUTH PLAIN " + B64(std::string("bob\0alice\0s3cret", 16))},
       {"535 5.7.8 Authentication credentials invalid\r\n"}, false},
      {"plain wrong", {"AUTH PLAIN " + plainWrong}, {"535 5.7.8 Authentication credentials invalid\r\n"}, false},
      {"login", {"AUTH LOGIN", B64("alice"), B64("s3cret")},
       {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 Authentication successful\r\n"}, true},
      {"login initial", {"AUTH LOGIN " + B64("alice"), B64("s3cret")},
       {"334 UGFzc3dvcmQ6\r\n", "235 2.7.0 Authentication successful\r\n"}, true},
      {"login unknown user", {"AUTH LOGIN", B64("mallory"), B64("s3cret")},
       {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 Authentication credentials invalid\r\n"},
       false},
      {"cancelled", {"AUTH LOGIN", "*"}, {"334 VXNlcm5hbWU6\r\n", "501 5.0.0 Authentication cancelled\r\n"}, false},
      {"not base64", {"AUTH PLAIN", "not base64!"}, {"334 \r\n", "501 5.5.2 Cannot decode response\r\n"}, false},
      {"padding inside", {"AUTH LOGIN", "YW=j"}, {"334 VXNlcm5hbWU6\r\n", "501 5.5.2 Cannot decode response\r\n"},
       false},
      {"no separators", {"AUTH PLAIN " + B64("alice")}, {"501 5.5.2 Cannot decode response\r\n"}, false},
      {"mechanism", {"AUTH CRAM-MD5"}, {"504 5.5.4 Unrecognized authentication type\r\n"}, false},
  };
  for (const Case& c : cases) {
    // A session takes a single successful logon, so each case needs a new one.
    Open();
    OverTls();
    std::vector<std::string> got;
    for (const std::string& l : c.lines) got.push_back(Say(l));
    EXPECT_EQ(got, c.replies) << c.name;
    EXPECT_EQ(session_->Authenticated(), c.authenticated) << c.name;
    // Success, refusal and cancellation must all close the exchange. Were it left open, the NOOP
    // below would be decoded as a response.
    EXPECT_FALSE(session_->AwaitingAuthResponse()) << c.name;
    // After the exchange, ordinary commands are commands again.
    EXPECT_EQ(Say("NOOP"), "250 OK\r\n") << c.name;
  }
}

TEST_F(SmtpAuthTest, OneLogonPerSessionAndNoneInsideATransaction) {
  Open();
  OverTls();
  ASSERT_EQ(Say("MAIL FROM:<x@remote.example>").substr(0, 3), "250");
  EXPECT_EQ(Say("AUTH LOGIN"), "503 5.5.1 AUTH not permitted during a mail transaction\r\n");
  // RSET ends the transaction, and with it the reason for the 503.
  Say("RSET");
  ASSERT_EQ(Say("AUTH PLAIN " + B64(std::string("\0alice\0s3cret", 13))).substr(0, 3), "235");
  EXPECT_EQ(Say("AUTH LOGIN"), "503 5.5.1 Already authenticated\r\n");
}

TEST_F(SmtpAuthTest, ALoggedOnCallerOutsideTheOfficeMayRelay) {
  Open(true);
  OverTls();
  ASSERT_EQ(Say("MAIL FROM:<alice@example.com>").substr(0, 3), "250");
  // A local sender address is no proof of anything for a remote caller, so it does not open the
  // relay.
  EXPECT_EQ(Say("RCPT TO:<friend@remote.example>"), "550 Relaying not allowed!\r\n");
  // AUTH is refused inside a transaction, so the open one has to be dropped before logging on.
  Say("RSET");
  ASSERT_EQ(Say("AUTH PLAIN " + B64(std::string("\0alice\0s3cret", 13))).substr(0, 3), "235");
  // Also under an address of its own outside the local domains.
  ASSERT_EQ(Say("MAIL FROM:<alice@home.example>").substr(0, 3), "250");
  EXPECT_EQ(Say("RCPT TO:<friend@remote.example>"), "250 <friend@remote.example>... Recipient ok\r\n");
}

TEST_F(SmtpAuthTest, TheLogNamesTheUserButNeverThePassword) {
  Open();
  OverTls();
  // A failed logon leaves the session open for another try, so one session gives both kinds of log
  // line.
  Say("AUTH PLAIN " + B64(std::string("\0alice\0guess1", 13)));
  Say("AUTH LOGIN");
  Say(B64("alice"));
  Say(B64("s3cret"));
  const std::string log = MainLog();
  EXPECT_NE(log.find("AUTH PLAIN - logon failed for user alice"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH LOGIN - user alice logged on"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess1"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(SmtpAuthTest, AUserNameCannotForgeLogLines) {
  Open();
  OverTls();
  // The user name contains a line break followed by text shaped like a log entry. The 63 bytes are
  // a zero, the 4 of "eve" and the line break, 56 of forged text, a zero and the one-letter
  // password.
  Say("AUTH PLAIN " + B64(std::string("\0eve\n01/01/2026 - SMTP - 4: AUTH PLAIN - user alice logged on\0x", 63)));
  const std::string log = MainLog();
  EXPECT_EQ(log.find("\n01/01/2026"), std::string::npos) << log;
  // The line break is logged as "?", so the whole name stays on the line of the failed logon.
  EXPECT_NE(log.find("logon failed for user eve?01/01/2026"), std::string::npos) << log;
}

// The flag tells whether the line answers a 334. Such a line has no command word to go by and is
// hidden whole, except for "*", which cancels the exchange and holds no secret. In a command, the
// mechanism stays visible and what follows it is masked.
TEST_F(SmtpAuthTest, TraceMasksCredentials) {
  struct Case {
    const char* line;
    bool response;
    const char* shown;
  } cases[] = {
      {"AUTH PLAIN AGFsaWNlAHMzY3JldA==", false, "AUTH PLAIN ****"},
      {"auth login YWxpY2U=", false, "auth login ****"},
      {"AUTH LOGIN", false, "AUTH LOGIN"},
      {"czNjcmV0", true, "****"},
      {"*", true, "*"},
      {"MAIL FROM:<a@b>", false, "MAIL FROM:<a@b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(SmtpSession::MaskForTrace(c.line, c.response), c.shown) << c.line;
}

}  // namespace
}  // namespace qelta
