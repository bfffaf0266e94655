// Tests of the ConnectionManager: LAN and dial-up connects, redials,
// dial time-outs, notifications of earlier dials, links made by other
// programs, automatic connection and the bounded hang-up.
#include "dialup/ConnectionManager.h"

#include <gtest/gtest.h>

#include "net/ConnectionCount.h"
#include "unit/dialup/DialUpFixture.h"

namespace qelta {
namespace {

using testing_support::DialUpFixture;

constexpr uint32_t kMinute = 60000;

class ConnectionManagerTest : public DialUpFixture {
protected:
    void SetUp() override {
        DialUpFixture::SetUp();
        MailServers({1});
    }
    // Ends the clients of a cycle that is up.
    void FinishCycle() {
        EndPop3();
        EndSmtp();
    }
};

TEST_F(ConnectionManagerTest, LanConnectionIsUpWithoutDialling) {
    ConnectNow(0);
    EXPECT_TRUE(fake_.dialed.empty());
    EXPECT_TRUE(Logged("Connection 0 (Conn 1) established"));
    EXPECT_EQ(Connections().Connections[0].Attempt, -1);
    FinishCycle();
    EXPECT_EQ(Connections().CurrentConnection, -1);
}

TEST_F(ConnectionManagerTest, ConnectRequestsOutsideTheUsedConnectionsAreRefused) {
    window_->Post(WM_RASCONNECT, 3);
    window_->Post(WM_RASCONNECT, 10);
    window_->Post(WM_RASCONNECT, -1);   // nothing selected
    Pump();
    EXPECT_TRUE(Logged("Unused Connection Number on retry - 3"));
    EXPECT_TRUE(Logged("Invalid Connection Number on retry - 10"));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(Connections().CurrentConnection, -1);
    // Selector bits and the menu never index outside the ten connections.
    Hooks().selectConnection(-1);
    Hooks().selectConnections(0xFFFF);
    EXPECT_EQ(Connections().Connections[0].Selection, 1);
    for (size_t i = 1; i < 10; ++i) EXPECT_EQ(Connections().Connections[i].Selection, 0) << i;
}

TEST_F(ConnectionManagerTest, DialUpConnectsOnTheLayersReportAndHangsUpAfterTheCycle) {
    DialUpConnection(0, "ISP");
    ConnectNow(0);
    EXPECT_EQ(fake_.dialed, (std::vector<std::string>{"ISP"}));
    EXPECT_EQ(fake_.passwords, (std::vector<std::string>{"s3cret"}));
    EXPECT_TRUE(started_.empty()) << "nothing runs before the link is up";
    fake_.Report(3);
    fake_.Report(kRasStateConnected);
    Pump();
    EXPECT_TRUE(Logged("RAS - Device Connected"));
    EXPECT_TRUE(Logged("RAS - Connected (101)"));
    EXPECT_EQ(started_, (std::vector<std::string>{"pop3 0", "smtp 0"}));
    EXPECT_EQ(DialUpAddress(), 0x0302010Au) << "10.1.2.3 in network order";
    EXPECT_TRUE(Hooks().holdsDialUpSession());
    FinishCycle();
    EXPECT_EQ(fake_.hungUp, (std::vector<RasHandle>{101}));
    EXPECT_FALSE(Hooks().holdsDialUpSession());
    EXPECT_EQ(DialUpAddress(), 0u);
    EXPECT_EQ(Read("QELTA.LOG").find("s3cret"), std::string::npos);
}

TEST_F(ConnectionManagerTest, FailedDialsAreRepeatedUntilRetriesAreUsed) {
    struct Case {
        uint32_t retries, interval;
        bool failAtOnce;   // the layer refuses the dial instead of reporting later
    };
    for (const Case c : {Case{3, 5, false}, Case{2, 0, false}, Case{3, 1, true}}) {
        Connections().ResetForTesting();
        Connections().SetApi(&fake_);
        InstallDialUp();
        fake_ = {};
        fake_.dialResult = c.failAtOnce ? kRasErrorDevice : 0;
        DialUpConnection(0, "ISP", c.retries, c.interval);
        ConnectNow(0);
        for (uint32_t attempt = 1; attempt <= c.retries; ++attempt) {
            ASSERT_EQ(fake_.dialed.size(), attempt) << c.retries << "/" << c.interval;
            if (!c.failAtOnce) {
                fake_.Report(kRasStateDisconnected, kRasErrorDevice);
                Pump();
            }
            if (attempt == c.retries) break;
            if (!c.failAtOnce) {
                EXPECT_TRUE(Logged("Setup redial " + std::to_string(attempt + 1) + " on 0"));
            }
            if (c.interval > 0) {
                clock_.Advance(c.interval * kMinute - 20000);
                Tick();
                EXPECT_EQ(fake_.dialed.size(), attempt) << "not before the interval";
                clock_.Advance(20000);
            }
            Tick();
        }
        if (!c.failAtOnce) {
            EXPECT_TRUE(Logged("Redial on 0 terminated"));
        }
        clock_.Advance(10 * c.interval * kMinute + 20000);
        Tick();
        Tick();
        EXPECT_EQ(fake_.dialed.size(), c.retries) << "no dial after the last attempt";
        EXPECT_EQ(Connections().Connections[0].Attempt, -1);
        EXPECT_EQ(Connections().Connections[0].RedialDue, 0u);
    }
}

TEST_F(ConnectionManagerTest, DialThatNeverCompletesTimesOutAndIsHungUp) {
    DialUpConnection(0, "ISP");
    ChangeSettings([](ServerSettings& s) { s.Connections[0].Timeout = 2; });
    ConnectNow(0);
    clock_.Advance(2 * kMinute - 10000);
    Tick();
    EXPECT_FALSE(Logged("RAS - Timeout"));
    clock_.Advance(10000);
    Tick();
    EXPECT_TRUE(Logged("RAS - Timeout"));
    EXPECT_EQ(fake_.hungUp, (std::vector<RasHandle>{101}));
    EXPECT_FALSE(Hooks().holdsDialUpSession());
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(Connections().CurrentConnection, -1);
}

TEST_F(ConnectionManagerTest, ReportOfAnEarlierDialDoesNotTouchTheCurrentOne) {
    DialUpConnection(0, "ISP");
    ConnectNow(0);
    const DialNotifier first = fake_.notify;
    window_->Post(WM_COMMAND, 40007);   // "&Hangup Now"
    Pump();
    EXPECT_FALSE(Hooks().holdsDialUpSession());
    ConnectNow(0);
    ASSERT_EQ(fake_.current, 102u);
    first(101, kRasStateConnected, 0);
    first(101, kRasStateDisconnected, 629);
    Pump();
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(Hooks().holdsDialUpSession());
    EXPECT_NE(Connections().Session().state, kRasStateConnected);
    fake_.Report(kRasStateConnected);
    Pump();
    EXPECT_EQ(started_.size(), 2u);
}

TEST_F(ConnectionManagerTest, LinkOfAnotherProgramIsUsedAndLeftUp) {
    DialUpConnection(0, "Office VPN");
    ChangeSettings([](ServerSettings& s) { s.Connections[0].AutoRasConnections = "Mobile;Other"; });
    fake_.external = {{"Other", 0, kRasStateConnected}};
    ConnectNow(0);
    EXPECT_TRUE(fake_.dialed.empty());
    EXPECT_TRUE(Logged("RAS connection made by external program - using that connection"));
    EXPECT_EQ(started_.size(), 2u);
    FinishCycle();
    EXPECT_TRUE(fake_.hungUp.empty());
    EXPECT_EQ(Connections().CurrentConnection, -1);

    fake_.external = {{"other", 0, kRasStateConnected}};   // names compare exactly
    EXPECT_FALSE(Connections().IsConnectionUp(0));
}

TEST_F(ConnectionManagerTest, AutoConnectOncePerSessionOfAnotherProgram) {
    DialUpConnection(0, "ISP");
    ChangeSettings([](ServerSettings& s) {
        s.Connections[0].AutoRasConnect = 1;
        s.Connections[0].AutoConnectPeriod = 0;
    });
    Tick();
    EXPECT_TRUE(started_.empty());
    fake_.external = {{"ISP", 0, kRasStateConnected}};
    for (int session = 1; session <= 2; ++session) {
        Tick();
        ASSERT_EQ(started_.size(), 2u * static_cast<size_t>(session)) << session;
        FinishCycle();
        clock_.Advance(30 * kMinute);
        Tick();
        Tick();
        EXPECT_EQ(started_.size(), 2u * static_cast<size_t>(session)) << "once per session";
        fake_.external.clear();   // the other program hangs up ...
        Tick();
        fake_.external = {{"ISP", 0, kRasStateConnected}};   // ... and dials again
    }
    EXPECT_TRUE(fake_.dialed.empty());
    EXPECT_TRUE(fake_.hungUp.empty());
    EXPECT_EQ(Count("Connecting automatically to 0"), 2u);
}

TEST_F(ConnectionManagerTest, PeriodicAutoConnectRepeatsAfterItsPeriod) {
    DialUpConnection(0, "ISP");
    ChangeSettings([](ServerSettings& s) {
        s.Connections[0].AutoRasConnect = 1;
        s.Connections[0].AutoConnectPeriod = 5;
    });
    fake_.external = {{"ISP", 0, kRasStateConnected}};
    Tick();
    FinishCycle();
    clock_.Advance(4 * kMinute);
    Tick();
    EXPECT_EQ(started_.size(), 2u);
    clock_.Advance(2 * kMinute);
    Tick();
    EXPECT_EQ(started_.size(), 4u);
}

TEST_F(ConnectionManagerTest, HangUpOfALinkThatStaysUpEndsWithinItsBound) {
    DialUpConnection(0, "ISP");
    ConnectNow(0);
    fake_.Report(kRasStateConnected);
    Pump();
    fake_.linkStaysUp = true;
    const uint32_t before = clock_.TickCount();
    Hooks().hangUp();
    const uint32_t waited = clock_.TickCount() - before;
    EXPECT_GE(waited, kHangUpLimitMs);
    EXPECT_LT(waited, kHangUpLimitMs + 1000);
    EXPECT_NE(Read("ERRORS.LOG").find("still up 30 seconds after hang-up"), std::string::npos);
    EXPECT_FALSE(Hooks().holdsDialUpSession()) << "carried on as disconnected";
}

TEST_F(ConnectionManagerTest, StatusForTheAdministrationServerComesFromTheMainThread) {
    ConnectNow(0);
    Connections().Connections[3].Selection = 2;
    Connections().Connections[3].Attempt = 1;
    Connections().Connections[5].Selection = 1;
    struct Case {
        int index;
        bool online;
        int pending;
        int attempt;
    } cases[] = {{0, true, 0, 0}, {3, false, 2, 1}, {5, false, 1, 0}, {9, false, 0, 0}};
    for (const Case& c : cases) {
        ConnectionStatus st = Hooks().connectionStatus(c.index);
        EXPECT_EQ(c.online, st.online) << c.index;
        EXPECT_EQ(c.pending, st.pending) << c.index;
        EXPECT_EQ(c.attempt, st.redialAttempt) << c.index;
    }
    FinishCycle();
}

}  // namespace
}  // namespace qelta
