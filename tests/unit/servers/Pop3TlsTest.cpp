// Pop3TlsTest - CAPA, STLS and the require-TLS rule of the POP3 engine,
// with the connection's TLS state played by the output.
#include <gtest/gtest.h>

#include "servers/Pop3Session.h"
#include "unit/servers/FakePop3Backend.h"

namespace qelta {
namespace {

// Plays the connection's side of TLS: tests set whether it is on offer, already running or bound
// to fail, and the engine asks through the virtual methods. A handshake that works turns active
// on, so later commands in the same session see the changed state.
class TlsOutput : public StringOutput {
 public:
  bool available = true;
  bool active = false;
  bool handshakeOk = true;
  // Shows whether the engine really tried a handshake, which the reply text alone does not prove.
  int starts = 0;
  bool TlsAvailable() const override { return available; }
  bool TlsActive() const override { return active; }
  bool StartTls() override {
    ++starts;
    active = handshakeOk;
    return handshakeOk;
  }
};

class Pop3TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { backend.mailboxes["alice"] = {{"Subject: one", "", "body"}}; }
  // Called by the tests and not by SetUp(), so that they can set options and output first.
  void Make() { session = std::make_unique<Pop3Session>(backend, out, 3, "<3.1.2@host>", options); }
  std::string Say(const std::string& line) {
    out.text.clear();
    session->HandleLine(line);
    return out.text;
  }

  FakePop3Backend backend;
  TlsOutput out;
  Pop3Options options;
  std::unique_ptr<Pop3Session> session;
};

// STLS is listed when TLS is available, not yet active and nobody is logged in. USER is left out
// while require-TLS is unmet or when APOP is demanded. The last case has both reasons apart: TLS
// is merely on offer, and USER is missing because of APOP.
TEST_F(Pop3TlsTest, CapaListsOnlyWhatWouldBeAcceptedNow) {
  struct Case {
    bool available, active, requireTls, requireApop;
    const char* middle;  // between UIDL and IMPLEMENTATION
  } cases[] = {
      {false, false, false, false, "USER\r\n"},
      {true, false, false, false, "USER\r\nSTLS\r\n"},
      {true, true, false, false, "USER\r\n"},
      {true, false, true, false, "STLS\r\n"},  // USER would be refused before TLS
      {true, true, true, false, "USER\r\n"},
      {true, false, false, true, "STLS\r\n"},  // APOP only
  };
  for (const Case& c : cases) {
    out.available = c.available;
    out.active = c.active;
    options.requireTls = c.requireTls;
    options.requireApop = c.requireApop;
    Make();
    EXPECT_EQ(Say("capa"), std::string("+OK Capability list follows\r\nTOP\r\nUIDL\r\n") + c.middle +
                               "IMPLEMENTATION QELTA\r\n.\r\n")
        << c.available << c.active << c.requireTls << c.requireApop;
  }
}

// TLS is available and inactive here, so STLS is missing purely because of the state after login.
TEST_F(Pop3TlsTest, CapaInTransactionOffersNeitherUserNorStls) {
  Make();
  ASSERT_EQ(Say("USER alice").substr(0, 3), "+OK");
  ASSERT_EQ(Say("PASS secret").substr(0, 3), "+OK");
  EXPECT_EQ(Say("CAPA"), "+OK Capability list follows\r\nTOP\r\nUIDL\r\nIMPLEMENTATION QELTA\r\n.\r\n");
}

TEST_F(Pop3TlsTest, StlsSwitchesOnceAndOnlyWhereItCan) {
  out.available = false;
  Make();
  EXPECT_EQ(Say("STLS"), "-ERR TLS not available\r\n");
  EXPECT_EQ(out.starts, 0);

  out.available = true;
  Make();
  EXPECT_EQ(Say("STLS"), "+OK Begin TLS negotiation\r\n");
  EXPECT_EQ(out.starts, 1);
  // The refusal comes before a second handshake is attempted, so the counter stays at 1.
  EXPECT_EQ(Say("STLS"), "-ERR Command not permitted when TLS active\r\n");
  EXPECT_EQ(out.starts, 1);
  // Still in AUTHORIZATION: the login follows over TLS.
  EXPECT_EQ(Say("USER alice"), "+OK User Accepted, PASSword required\r\n");
  // STLS is a command of the AUTHORIZATION state only.
  EXPECT_EQ(Say("STLS"), "-ERR Unrecognised command\r\n");
}

TEST_F(Pop3TlsTest, AFailedHandshakeEndsTheSession) {
  out.handshakeOk = false;
  Make();
  // The "+OK" has to leave in plain text before the handshake starts, so a failing handshake
  // cannot change it. The failure shows in the next HandleLine, which returns false and takes no
  // login.
  EXPECT_EQ(Say("STLS"), "+OK Begin TLS negotiation\r\n");
  EXPECT_FALSE(session->HandleLine("USER alice"));
  EXPECT_TRUE(backend.locked.empty());
}

TEST_F(Pop3TlsTest, RequiredTlsRefusesEveryLoginUntilStls) {
  options.requireTls = true;
  Make();
  EXPECT_EQ(Say("USER alice"), "-ERR TLS required before login - use STLS\r\n");
  // The digest is made up. The TLS rule is applied first, so the answer is the same as for USER
  // and not "Invalid Logon".
  EXPECT_EQ(Say("APOP alice 0123456789abcdef0123456789abcdef"),
            "-ERR TLS required before login - use STLS\r\n");
  EXPECT_TRUE(backend.locked.empty());
  EXPECT_EQ(session->State(), Pop3State::Authorization);
  // The same session goes on after the handshake, with no new greeting and no call to Make().
  ASSERT_EQ(Say("STLS"), "+OK Begin TLS negotiation\r\n");
  EXPECT_EQ(Say("USER alice"), "+OK User Accepted, PASSword required\r\n");
  EXPECT_EQ(Say("PASS secret").substr(0, 3), "+OK");
}

}  // namespace
}  // namespace qelta
