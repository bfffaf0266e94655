// Tests of MailCycle: which clients a cycle starts and when, the count of
// running clients, the release of the connection, the schedule check and
// immediate sending.
#include "dialup/MailCycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "servers/SmtpUrgent.h"
#include "unit/dialup/DialUpFixture.h"

namespace qelta {
namespace {

using testing_support::DialUpFixture;
using testing_support::LocalMs;
using Started = std::vector<std::string>;

class MailCycleTest : public DialUpFixture {};

TEST_F(MailCycleTest, ParallelCycleRunsPop3ClientsInTurnBesideSmtpAndReleasesAfterTheLast) {
    MailServers({1, 1, 2});   // the third uses another connection
    ConnectNow(0);
    EXPECT_EQ(started_, (Started{"pop3 0", "smtp 0"}));
    EXPECT_EQ(Cycle().ClientCount, 2);
    EXPECT_TRUE(Cycle().CycleOnline());

    EndPop3();
    EXPECT_EQ(started_, (Started{"pop3 0", "smtp 0", "pop3 1"}));
    EXPECT_EQ(Cycle().ClientCount, 2);
    EndSmtp();   // POP3 client 1 still holds its lock
    EXPECT_TRUE(Logged("A POP3 Client is busy"));
    EXPECT_EQ(Cycle().ClientCount, 1);
    EXPECT_TRUE(Cycle().CycleOnline());
    EXPECT_FALSE(PollTimeWritten());

    EndPop3();
    EXPECT_EQ(started_.size(), 3u);
    EXPECT_EQ(Cycle().ClientCount, 0);
    EXPECT_FALSE(Cycle().CycleOnline());
    EXPECT_EQ(Connections().CurrentConnection, -1);
    EXPECT_TRUE(Logged("Mail Clients Finished"));
    EXPECT_TRUE(PollTimeWritten());
}

TEST_F(MailCycleTest, SequentialCycleSendsAfterTheLastPop3ClientEvenWithoutOne) {
    ChangeSettings([](ServerSettings& s) { s.SequentialISPConnection = 1; });
    MailServers({1, 1});
    ConnectNow(0);
    EXPECT_EQ(started_, (Started{"pop3 0"}));
    EXPECT_TRUE(Logged("Not Starting SMTP Client (Sequential Connection)"));
    EndPop3();
    EndPop3();
    EXPECT_EQ(started_, (Started{"pop3 0", "pop3 1", "smtp 0"}));
    EXPECT_TRUE(Logged("Sequentially Starting SMTP Client"));
    EXPECT_TRUE(Cycle().CycleOnline());
    EndSmtp();
    EXPECT_FALSE(Cycle().CycleOnline());

    // With every mail server disabled each cycle still sends, the second as the first.
    MailServers({1}, false);
    started_.clear();
    for (int cycle = 0; cycle < 2; ++cycle) {
        ConnectNow(0);
        EXPECT_EQ(started_, Started(static_cast<size_t>(cycle + 1), "smtp 0")) << cycle;
        EndSmtp();
        EXPECT_FALSE(Cycle().CycleOnline()) << cycle;
    }
}

TEST_F(MailCycleTest, ConnectionWithOnlyDisabledMailServersSendsAndIsThenReleased) {
    MailServers({1}, false);
    ConnectNow(0);
    EXPECT_EQ(started_, (Started{"smtp 0"}));
    EXPECT_TRUE(Cycle().CycleOnline());
    EndSmtp();
    EXPECT_FALSE(Cycle().CycleOnline());
    EXPECT_EQ(Connections().CurrentConnection, -1);
    EXPECT_EQ(Cycle().ClientCount, 0);
    EXPECT_TRUE(Logged("Mail Clients Finished"));
}

TEST_F(MailCycleTest, RemoteSessionKeepsDialUpLinkUpUntilItCloses) {
    MailServers({1});
    DialUpConnection(0, "ISP");
    ConnectNow(0);
    fake_.Report(kRasStateConnected);
    Pump();
    ASSERT_EQ(started_, (Started{"pop3 0", "smtp 0"}));
    remote_ = 1;
    EndPop3();
    EndSmtp();
    EXPECT_TRUE(Logged("Clients Idle - Checking Remote Connection Count (1)"));
    EXPECT_TRUE(Cycle().CycleOnline());
    EXPECT_TRUE(fake_.hungUp.empty());

    remote_ = 0;
    window_->Post(WM_CLIENT_DONE, 1);   // the last remote session closed
    Pump();
    EXPECT_FALSE(Cycle().CycleOnline());
    EXPECT_EQ(fake_.hungUp, (std::vector<RasHandle>{101}));
    EXPECT_FALSE(Connections().HoldsDialUpSession());
}

TEST_F(MailCycleTest, ClientDoneWithNothingRunningKeepsTheCountAtZero) {
    window_->Post(WM_CLIENT_DONE, 0);
    window_->Post(WM_CLIENT_DONE, 1);
    Pump();
    EXPECT_EQ(Cycle().ClientCount, 0);
    EXPECT_NE(Read("ERRORS.LOG").find("kept at 0"), std::string::npos);
    EXPECT_TRUE(started_.empty());
}

class ScheduleCheckTest : public MailCycleTest {
protected:
    void Queue(int n) {
        std::filesystem::create_directories(Path("OutQueue"));
        for (int i = 0; i < n; ++i) std::ofstream(Path("OutQueue/Q000" + std::to_string(i) + ".TMP")) << "x";
    }
    // One entry at 09:08 on the sample Thursday, one minute ahead.
    void ScheduleAtNextMinute(uint16_t entry) {
        ScheduleTable t;
        t.At(4, 9 * 60 + 8) = entry;
        GetScheduler().SetForTesting(t, 2);
        GetScheduler().ComputeNextRun();
    }
};

TEST_F(ScheduleCheckTest, OutEntryConnectsOnlyWhenItsThresholdIsMet) {
    MailServers({1});
    struct Case {
        int queued;
        bool connects;
    };
    for (const Case c : {Case{2, false}, Case{3, true}}) {
        started_.clear();
        std::filesystem::remove_all(Path("OutQueue"));
        Queue(c.queued);
        clock_.SetNow(LocalMs(1998, 3, 5, 9, 7, 3, 0));
        ScheduleAtNextMinute(0x0002 | 0x0004 | (3 << 13));
        Tick();
        EXPECT_TRUE(started_.empty()) << "not due yet";
        clock_.Advance(60000);
        Tick();
        EXPECT_EQ(!started_.empty(), c.connects) << c.queued;
        EXPECT_EQ(GetScheduler().Next().time, LocalMs(1998, 3, 12, 9, 8, 0, 0)) << "next week";
        if (c.connects) {
            EndPop3();
            EndSmtp();
        } else {
            EXPECT_TRUE(Logged("Checked Output Mail - Queue Empty"));
        }
    }
}

TEST_F(ScheduleCheckTest, InEntryAndUrgentMailConnectTheirConnections) {
    MailServers({1 | 2});
    ChangeSettings([](ServerSettings& s) { s.Connections[1].Primary = 0; });
    ScheduleAtNextMinute(0x0001 | 0x0010);   // In over connection 1
    clock_.Advance(60000);
    Tick();
    EXPECT_EQ(started_, (Started{"pop3 0", "smtp 1"}));
    EndPop3();
    EndSmtp();
    EXPECT_FALSE(Cycle().CycleOnline());

    // Urgent mail in manual mode: send-only over connection 0.
    GetScheduler().SetForTesting(ScheduleTable{}, 0);
    started_.clear();
    Queue(1);
    SetUrgentPending(true);
    Tick();
    EXPECT_FALSE(UrgentPending());
    EXPECT_EQ(started_, (Started{"pop3 0", "smtp 0"}));
    EXPECT_TRUE(Logged("Send Urgent Outgoing Mail"));
}

TEST_F(ScheduleCheckTest, ClockChangeRecomputesTheNextRun) {
    MailServers({1});
    ScheduleAtNextMinute(0x0005);
    clock_.SetNow(LocalMs(1998, 3, 5, 12, 0, 0, 0));   // set forward past the entry
    window_->Post(WM_TIMECHANGE);
    Pump();
    EXPECT_EQ(GetScheduler().Next().time, LocalMs(1998, 3, 12, 9, 8, 0, 0));
    Tick();
    EXPECT_TRUE(started_.empty()) << "the skipped minute is not run late";
}

TEST_F(MailCycleTest, MailQueuedOnAnotherThreadIsSentAtOnceOverTheLan) {
    ChangeSettings([](ServerSettings& s) { s.RecheckOutgoingMail = 1; });
    MailServers({1});
    std::thread([] { ModifyOutgoingCount(1); }).join();
    EXPECT_TRUE(started_.empty()) << "the request is posted, not run on the queueing thread";
    Pump();
    EXPECT_EQ(started_, (Started{"smtp 0"}));
    EXPECT_EQ(Cycle().ClientCount, 1);
    EndSmtp();
    EXPECT_EQ(Cycle().ClientCount, 0);
    EXPECT_EQ(Connections().CurrentConnection, -1);
    EXPECT_TRUE(Logged("Immediate start SMTP Server to LAN"));

    // Over a dial-up link only the automatic connection timer is reset.
    DialUpConnection(0, "ISP");
    Connections().Connections[0].AutoConnectTick = 5;
    started_.clear();
    window_->Post(WM_SEND_IMMEDIATE);
    Pump();
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(Connections().Connections[0].AutoConnectTick, 0u);
}

}  // namespace
}  // namespace qelta
