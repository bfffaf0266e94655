// Pop3ClientThreadTest - the thread's contract with the mail cycle: on every
// path, also those that collect nothing, Pop3ClientStarted is set and
// WM_CLIENT_DONE is posted once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "clients/ClientThreadEnd.h"
#include "clients/MailClients.h"
#include "core/Locks.h"
#include "core/MainWindow.h"
#include "core/WorkerThreads.h"
#include "unit/clients/Pop3ClientFixture.h"

namespace qelta::testing {
namespace {

class Pop3ClientThreadTest : public Pop3ClientFixture {
protected:
    void SetUp() override {
        Pop3ClientFixture::SetUp();
        window_ = std::make_unique<MainWindow>(clock_);
        ASSERT_TRUE(window_->Create());
        SetMainWindow(window_.get());
        Pop3ClientStarted().Reset();
    }
    void TearDown() override {
        WaitForThreads();
        SetMainWindow(nullptr);
        window_.reset();
        Pop3ClientFixture::TearDown();
    }
    // Real time: the fake clock would end every timed wait at once.
    static void WaitForThreads() {
        for (int i = 0; i < 1000 && RunningWorkerThreads() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Number of WM_CLIENT_DONE messages once the client's thread has ended.
    int DoneCount() {
        WaitForThreads();
        int done = 0;
        WindowMessage m;
        while (window_->PeekMessage(m))
            if (m.message == WM_CLIENT_DONE) ++done;
        return done;
    }
    std::unique_ptr<MainWindow> window_;
};

TEST_F(Pop3ClientThreadTest, EveryPathSignalsTheCycle) {
    const struct {
        const char* name;
        int index;
        const char* server;
        const char* log;
    } cases[] = {
        {"index outside", 5, "127.0.0.1", "Invalid POP3 Client connection - 5 (0 - 0)"},
        {"no server", 0, "", "No POP3 Client! - 0"},
        {"waiting entry", 0, "*1", "No POP3 Client! - 0 - Waiting for 1 seconds"},
        {"file transfer", 0, "\\\\share\\mail", ""},
        {"collects", 0, "127.0.0.1", "Ended Pop3 Client Thread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server().Pop3Server = c.server;
        Publish();
        Pop3ClientStarted().Reset();
        StartPop3Client(c.index);
        EXPECT_EQ(DoneCount(), 1);
        EXPECT_TRUE(Pop3ClientStarted().IsSet());
        EXPECT_TRUE(Contains(MainLog(), c.log));
    }
}

// A thread ended by an exception while it holds Pop3ClientBusy still tells
// the cycle, is logged and alerted, and the next client runs.
TEST_F(Pop3ClientThreadTest, AFailingThreadStillEndsAndFreesItsLock) {
    provider_.Add(Msg("ann@example.org", "after the failure"));
    FailClientThreadsForTesting(true);
    StartPop3Client(0);
    EXPECT_EQ(DoneCount(), 1);
    FailClientThreadsForTesting(false);
    EXPECT_TRUE(Pop3ClientStarted().IsSet());
    EXPECT_TRUE(Contains(MainLog(), "POP3 client ended by exception"));
    bool alerted = false;
    for (const std::string& m : Mailbox("postmaster")) alerted = alerted || Contains(m, "The client thread failed");
    EXPECT_TRUE(alerted);
    StartPop3Client(0);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_EQ(Subjects("ann"), std::vector<std::string>{"after the failure"});
}

TEST_F(Pop3ClientThreadTest, SecondClientWhileOneRunsEndsAtOnce) {
    std::unique_lock<std::recursive_mutex> busy(Pop3ClientBusy(), std::defer_lock);
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> hold(Pop3ClientBusy());
        Pop3ClientStarted().Reset();
        StartPop3Client(0);
        EXPECT_EQ(DoneCount(), 1);
        EXPECT_TRUE(Pop3ClientStarted().IsSet());
    });
    holder.join();
    EXPECT_TRUE(Contains(MainLog(), "Pop Client - Already Running"));
    EXPECT_TRUE(provider_.Commands().empty());
}

}  // namespace
}  // namespace qelta::testing
