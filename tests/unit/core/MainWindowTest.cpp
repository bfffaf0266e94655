// MainWindowTest - the queue, sent messages, timers on the Clock, destruction.
#include "core/MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace qelta {
namespace {

// Pumps the window on a thread of its own, recording every message it handles.
class PumpedWindow {
public:
    // The window is constructed on the test's thread, but Create and Run are called on the pump
    // thread, which makes that one the window's thread.
    PumpedWindow() : window_(GetClock()) {}
    // Covers tests that never call Join, and those that leave early on a failed assertion.
    // Destroying a std::thread that is still joinable ends the process, so the loop is told to
    // quit and is waited for.
    ~PumpedWindow() {
        if (thread_.joinable()) {
            window_.PostQuit(0);
            thread_.join();
        }
    }
    // Returns once Create has finished, so the caller can send or post at once. The tests set
    // their handlers before this call, while no other thread uses the window.
    void Start() {
        std::promise<void> created;
        auto done = created.get_future();
        thread_ = std::thread([this, &created] {
            window_.Create();
            created.set_value();
            exitCode_ = window_.Run();
        });
        done.wait();
    }
    // exitCode_ is written by the pump thread, so it may be read only after the join. Joining also
    // leaves nothing for the destructor to do.
    int Join() {
        thread_.join();
        return exitCode_;
    }
    MainWindow& Window() { return window_; }

private:
    MainWindow window_;
    std::thread thread_;
    int exitCode_ = -1;
};

TEST(MainWindow, SendFromAnotherThreadRunsOnTheWindowThreadAndReturnsTheResult) {
    PumpedWindow pumped;
    std::thread::id handledOn;
    pumped.Window().SetHandler(WM_COPYDATA, [&](MainWindow&, const WindowMessage& m) {
        handledOn = std::this_thread::get_id();
        // Adds the text length to the marker carried in lParam, so "abc" sent with 100 must come
        // back as 103, which proves that both arrived.
        return static_cast<intptr_t>(m.text.size() + static_cast<size_t>(m.lParam));
    });
    std::thread::id windowThread;
    pumped.Window().SetHandler(WM_USER + 50, [&](MainWindow&, const WindowMessage&) {
        windowThread = std::this_thread::get_id();
        return intptr_t{0};
    });
    pumped.Start();
    EXPECT_EQ(pumped.Window().SendCopyData(100, "abc"), 103);
    // Send returns after the handler has run, so windowThread is set before it is compared.
    pumped.Window().Send(WM_USER + 50);
    EXPECT_EQ(handledOn, windowThread);
    EXPECT_NE(handledOn, std::this_thread::get_id());
}

TEST(MainWindow, SentMessagesGoBeforePostedOnesAndPostedKeepTheirOrder) {
    FakeClock clock;
    MainWindow w(clock);
    std::vector<std::string> seen;
    for (uint32_t m : {WM_USER + 40, WM_USER + 41, WM_USER + 42}) {
        w.SetHandler(m, [&seen](MainWindow&, const WindowMessage& msg) {
            seen.push_back(msg.text);
            return intptr_t{7};
        });
    }
    ASSERT_TRUE(w.Create());
    w.Post(WM_USER + 40, 0, 0, "a");
    w.Post(WM_USER + 41, 0, 0, "b");
    std::atomic<intptr_t> result{0};
    // Send blocks until the window handles the message, so it needs its own thread. Joining that
    // thread before the loop below would hang.
    std::thread sender([&] { result = w.Send(WM_USER + 42, 0, 0, "sent"); });
    // Give the sender time to queue its message before the window looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WindowMessage m;
    while (w.PeekMessage(m)) w.Dispatch(m);
    sender.join();
    EXPECT_EQ(result.load(), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"sent", "a", "b"}));
}

TEST(MainWindow, TimersFollowTheClockOnlyWhenTheQueueIsEmpty) {
    FakeClock clock(0, 1000);
    MainWindow w(clock);
    ASSERT_TRUE(w.Create());
    w.SetTimer(TIMER_ICON, TIMER_ICON_PERIOD_MS);
    w.SetTimer(TIMER_SCHEDULE, TIMER_SCHEDULE_PERIOD_MS);
    w.Post(WM_USER + 40);

    WindowMessage m;
    ASSERT_TRUE(w.PeekMessage(m));
    EXPECT_EQ(m.message, WM_USER + 40u);
    EXPECT_FALSE(w.PeekMessage(m)) << "no timer is due before its period";

    // GetMessage waits on the Clock; the fake one moves to the next due time.
    int iconTicks = 0;
    for (;;) {
        ASSERT_TRUE(w.GetMessage(m));
        ASSERT_EQ(m.message, WM_TIMER);
        if (m.wParam == static_cast<intptr_t>(TIMER_SCHEDULE)) break;
        ++iconTicks;
    }
    // The schedule tick falls 10000 ms after the start at tick 1000, and nineteen icon ticks are
    // delivered before it.
    EXPECT_EQ(iconTicks, 19);
    EXPECT_EQ(clock.TickCount(), 1000u + 10000u);
}

TEST(MainWindow, TimerSurvivesTickCountWrapAround) {
    // The count starts 256 ms before it wraps, so a 500 ms timer falls due at tick 244. Comparing
    // the raw values would make it look due at once.
    FakeClock clock(0, 0xFFFFFF00u);
    MainWindow w(clock);
    ASSERT_TRUE(w.Create());
    w.SetTimer(TIMER_ICON, 500);
    WindowMessage m;
    // 499 ms leads to tick 243, one short of the due time, and the next step reaches it exactly.
    clock.Advance(499);
    EXPECT_FALSE(w.PeekMessage(m));
    clock.Advance(1);
    ASSERT_TRUE(w.PeekMessage(m));
    EXPECT_EQ(m.message, WM_TIMER);
    w.KillTimer(TIMER_ICON);
    clock.Advance(10000);
    EXPECT_FALSE(w.PeekMessage(m));
}

TEST(MainWindow, QuitEndsTheLoopWithItsCode) {
    PumpedWindow pumped;
    pumped.Start();
    // Posted from outside the window's thread; the code travels through Run into exitCode_.
    pumped.Window().PostQuit(3);
    EXPECT_EQ(pumped.Join(), 3);
}

TEST(MainWindow, DestroyReleasesWaitingSendersAndRefusesLaterMessages) {
    PumpedWindow pumped;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    // Written on the pump thread and read only after Join, so it needs no lock.
    bool destroyedSeen = false;
    // The window is busy in this handler while a sender queues up; then the
    // handler destroys the window.
    pumped.Window().SetHandler(WM_USER + 60, [&](MainWindow& w, const WindowMessage&) {
        entered.set_value();
        releaseFuture.wait();
        w.Destroy();
        return intptr_t{1};
    });
    pumped.Window().SetHandler(WM_USER + 61, [](MainWindow&, const WindowMessage&) {
        return intptr_t{5};
    });
    pumped.Window().SetHandler(WM_DESTROY, [&](MainWindow& w, const WindowMessage&) {
        destroyedSeen = true;
        // Ends Run, and its 0 is the exit code that Join returns below.
        w.PostQuit(0);
        return intptr_t{0};
    });
    pumped.Start();
    pumped.Window().Post(WM_USER + 60);
    // The sender may start only once the window is inside its handler; before that, its message
    // could be handled normally and answered 5.
    entered.get_future().wait();
    auto late = std::async(std::launch::async, [&] { return pumped.Window().Send(WM_USER + 61); });
    // Gives the sender time to queue. A slower one would still get 0, because the destroyed window
    // refuses it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    EXPECT_EQ(pumped.Join(), 0);
    EXPECT_TRUE(destroyedSeen);
    EXPECT_EQ(late.get(), 0) << "a sender waiting on a destroyed window is answered 0";
    EXPECT_FALSE(pumped.Window().IsAlive());
    // Nothing pumps the window any more, so both calls must return at once instead of queueing or
    // waiting.
    EXPECT_FALSE(pumped.Window().Post(WM_USER + 61));
    EXPECT_EQ(pumped.Window().Send(WM_USER + 61), 0);
}

TEST(MainWindow, MessageNamesComeFromTheTable) {
    EXPECT_EQ(MessageName(WM_START_LDAP_SERVER), "WM_START_LDAP_SERVER");
    EXPECT_EQ(MessageName(WM_USER + 22), "WM_SHUTDOWN_SERVER");
    // A number without a name in the table is shown as its offset from WM_USER.
    EXPECT_EQ(MessageName(WM_USER + 9), "WM_USER+9");
}

}  // namespace
}  // namespace qelta
