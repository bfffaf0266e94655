// MainWindowProcTest - what the main window does with its messages.
#include "core/MainWindowProc.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/ControlChannel.h"
#include "unit/core/WindowFixture.h"

namespace qelta {
namespace {

using testing_support::WindowFixture;

// Drives the main window through its own messages and control commands and checks what they leave
// behind in the log, the tray snapshot, the timers and the recorded hook calls. Hooks are filled
// in before CreateWindow, so creation already sees them. Posted messages take effect when Pump or
// an explicit GetMessage and Dispatch runs them on the test's thread, while SendCopyData gives its
// answer straight back.
class MainWindowProc : public WindowFixture {};

TEST_F(MainWindowProc, CreationShowsTheIconStartsBothTimersAndTheHousekeeper) {
    bool housekeeper = false;
    Hooks().startHousekeeper = [&] { housekeeper = true; };
    Hooks().messageCounts = [] { return MessageCounts{2, 1}; };
    CreateWindow();
    Pump();
    EXPECT_TRUE(housekeeper);
    EXPECT_TRUE(window_->HasTimer(TIMER_SCHEDULE));
    EXPECT_TRUE(window_->HasTimer(TIMER_ICON));
    const TraySnapshot tray = Tray().Snapshot();
    EXPECT_TRUE(tray.shown);
    // The tip is built from the messageCounts hook, so the counts {2, 1} must show as 2 in and 1
    // out.
    EXPECT_EQ(tray.tip, "In:2-Out:1");
}

TEST_F(MainWindowProc, CloseMessageIsLoggedAndIgnored) {
    CreateWindow();
    window_->Post(WM_CLOSE);
    Pump();
    EXPECT_TRUE(window_->IsAlive());
    EXPECT_NE(Read("QELTA.LOG").find("Got WM_CLOSE - Ignoring!"), std::string::npos);
    // A quit also makes GetMessage return false, with WM_QUIT left in the message. The message is
    // therefore checked as well as the return value, to show that WM_CLOSE did not end the loop.
    WindowMessage m;
    EXPECT_FALSE(window_->PeekMessage(m));
    EXPECT_NE(m.message, WM_QUIT);
}

TEST_F(MainWindowProc, ControlCommandIsLoggedCutAndRunOnlyWithTheMarker) {
    CreateWindow();
    // With any marker but kControlFrameMarker, the command is answered 0, is not run and leaves no
    // log line.
    EXPECT_EQ(HandleControlCommand(*window_, 0x1234, "/SHUTDOWN"), 0u);
    EXPECT_FALSE(ShuttingDown());
    EXPECT_EQ(Read("QELTA.LOG").find("Command Line"), std::string::npos);

    // "/STATUS" and 120 spaces put "/FOO" at offset 127. The log keeps the first 100 characters,
    // so it shows the command and 93 spaces.
    const std::string line = "/STATUS" + std::string(120, ' ') + "/FOO";
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, line), 2);
    // Log lines end in CR LF on disk.
    const std::string expected = "Command Line - \"" + line.substr(0, 100) + "\"\r\n";
    EXPECT_NE(Read("QELTA.LOG").find(expected), std::string::npos);
}

TEST_F(MainWindowProc, ShutdownCommandDestroysTheWindowAndEndsTheLoop) {
    bool hungUp = false;
    Hooks().hangUp = [&] { hungUp = true; };
    CreateWindow();
    // Empties the queue of what creation put there, so that the next message fetched below is the
    // one the shutdown command posted.
    Pump();
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, "/SHUTDOWN"), 1);
    EXPECT_TRUE(ShuttingDown());
    EXPECT_TRUE(window_->IsAlive()) << "the window goes on WM_SHUTDOWN_SERVER, not at once";

    WindowMessage m;
    ASSERT_TRUE(window_->GetMessage(m));
    EXPECT_EQ(m.message, WM_SHUTDOWN_SERVER);
    // Handling this message destroys the window: the loop gets its quit with code 0, both timers
    // stop, the line is hung up and the icon is hidden.
    window_->Dispatch(m);
    EXPECT_FALSE(window_->GetMessage(m));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 0);
    EXPECT_TRUE(hungUp);
    EXPECT_FALSE(window_->HasTimer(TIMER_SCHEDULE));
    EXPECT_FALSE(window_->HasTimer(TIMER_ICON));
    EXPECT_FALSE(Tray().Snapshot().shown);
    EXPECT_NE(Read("QELTA.LOG").find("Hide Icon\r\n"), std::string::npos);
}

TEST_F(MainWindowProc, ConnectWordsSelectAndPostTheConnectMessage) {
    std::vector<std::string> calls;
    Hooks().selectConnection = [&](int i) { calls.push_back("one " + std::to_string(i)); };
    Hooks().selectConnections = [&](uint32_t s) { calls.push_back("by " + std::to_string(s)); };
    std::vector<intptr_t> posted;
    // Stands in for the connect handler and records wParam, which holds a connection index or -1
    // when a whole group was asked for.
    Hooks().messageHandlers[WM_RASCONNECT] = [&](MainWindow&, const WindowMessage& m) {
        posted.push_back(m.wParam);
        return intptr_t{0};
    };
    UseConnections(0x2);   // only connection 1 is in use
    CreateWindow();
    // Words count from 1 and ignore case, so "/conn2" selects index 1, the one in use. "/CONN1"
    // means index 0, which is not in use, so it selects and posts nothing.
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, "/conn2 /quiet"), 0);
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, "/CONN1"), 2);
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, "/ALL"), 1);
    EXPECT_EQ(window_->SendCopyData(kControlFrameMarker, "/ALLPRIMARY"), 1);
    Pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"one 1", "by 8184", "by 4"}));
    EXPECT_EQ(posted, (std::vector<intptr_t>{1, -1, -1}));
}

TEST_F(MainWindowProc, ConnectMessageWithoutConnectionManagerIsLogged) {
    CreateWindow();
    // No subsystem handler is set for this message here, so the core's own handling runs and logs
    // the index taken from wParam.
    window_->Post(WM_RASCONNECT, 3);
    Pump();
    EXPECT_NE(Read("QELTA.LOG").find("Connect request for connection 3"), std::string::npos);
}

TEST_F(MainWindowProc, IconThatCouldNotBeAddedIsAddedOnTheNextTimerTick) {
    bool shellUp = false;
    // While the shell is reported absent, adding the icon fails and retryAdd stays set, which is
    // what the next icon tick acts on.
    Tray().SetShellAvailable([&] { return shellUp; });
    CreateWindow();
    Pump();
    EXPECT_FALSE(Tray().Snapshot().shown);
    EXPECT_TRUE(Tray().Snapshot().retryAdd);

    shellUp = true;
    WindowMessage m;
    ASSERT_TRUE(window_->GetMessage(m));   // the fake clock moves to the icon tick
    EXPECT_EQ(m.message, WM_TIMER);
    window_->Dispatch(m);
    Pump();
    EXPECT_TRUE(Tray().Snapshot().shown);
    // At most one icon period has passed, so the first tick did the retry, not a later one.
    EXPECT_LE(clock_.TickCount(), TIMER_ICON_PERIOD_MS);
}

TEST_F(MainWindowProc, TimeChangeRecomputesUnderStateLockThenRefreshes) {
    std::vector<std::string> calls;
    Hooks().timeChanged = [&] {
        // StateLock is held by the window's thread: another thread cannot take it.
        auto other = std::async(std::launch::async, [] {
            // The mutex is recursive, so a try on the window's own thread would succeed even while
            // it is held and would prove nothing.
            std::unique_lock<std::recursive_mutex> l(StateLock(), std::try_to_lock);
            return l.owns_lock();
        });
        // get() waits for the probe, so the lock is tried while the hook is still running.
        calls.push_back(other.get() ? "unlocked" : "locked");
    };
    Hooks().refreshStatus = [&] { calls.push_back("refresh"); };
    CreateWindow();
    window_->Post(WM_TIMECHANGE);
    Pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "refresh"}));
}

TEST_F(MainWindowProc, LogTextFromAnotherThreadIsWrittenAsItIs) {
    CreateWindow();
    // The join makes sure the message is queued before Pump looks. The lone percent sign would be
    // damaged if the text were used as a format string.
    std::thread([&] { window_->Post(WM_LOG_TEXT, 1, 0, "From a worker 100%\n"); }).join();
    Pump();
    EXPECT_NE(Read("QELTA.LOG").find("From a worker 100%\r\n"), std::string::npos);
}

TEST_F(MainWindowProc, SubsystemHandlersReplaceTheCoresOwn) {
    int closes = 0;
    Hooks().messageHandlers[WM_CLOSE] = [&](MainWindow&, const WindowMessage&) {
        ++closes;
        return intptr_t{0};
    };
    CreateWindow();
    window_->Post(WM_CLOSE);
    Pump();
    EXPECT_EQ(closes, 1);
    // The missing log line shows that the core's handler did not run as well.
    EXPECT_EQ(Read("QELTA.LOG").find("Got WM_CLOSE"), std::string::npos);
}

}  // namespace
}  // namespace qelta
