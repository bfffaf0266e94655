// LocksTest - events and the lifetime of the process-wide locks.
#include "core/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace qelta {
namespace {

// Checks the two kinds of event and the process-wide locks and events built on them. A
// manual-reset event stays set until Reset, while an auto-reset event is used up by the one wait
// it releases.
TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    Event e(Event::Kind::ManualReset);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woke += e.Wait() ? 1 : 0; });
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaiterAndClearsItself) {
    Event e(Event::Kind::AutoReset);
    e.Set();
    EXPECT_TRUE(e.IsSet()) << "looking does not consume it";
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));

    std::atomic<int> woke{0};
    std::thread a([&] { woke += e.Wait(kInfinite) ? 1 : 0; });
    std::thread b([&] { woke += e.Wait(kInfinite) ? 1 : 0; });
    // It does not matter whether either thread is waiting yet, because the event stays set until
    // one of them takes it.
    e.Set();
    while (woke.load() < 1) std::this_thread::yield();
    EXPECT_FALSE(e.IsSet());
    // The first Set released one thread only; without this one the other would wait for ever and
    // its join would hang.
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
}

TEST(Event, TimedWaitRunsOnTheClock) {
    FakeClock clock(0, 0);
    SetClockForTesting(&clock);
    Event e(Event::Kind::ManualReset);
    EXPECT_FALSE(e.Wait(5000));
    EXPECT_EQ(clock.TickCount(), 5000u) << "the wait went through the fake clock";
    // The fake clock is a local object, so it must be taken out of use before it goes out of
    // scope.
    SetClockForTesting(nullptr);
}

TEST(Locks, AreRecursiveAndTheSameObjectEveryTime) {
    CreateLocks();
    std::recursive_mutex& store = StoreLock();
    EXPECT_EQ(&store, &StoreLock());
    EXPECT_EQ(&ShutdownEvent(), &ShutdownEvent());
    // The same thread takes this lock twice, which only a recursive mutex allows.
    std::lock_guard<std::recursive_mutex> outer(ConfigLock());
    std::lock_guard<std::recursive_mutex> inner(ConfigLock());
    std::lock_guard<std::recursive_mutex> store1(store);
    SUCCEED();
}

TEST(Locks, ShutdownEventIsManualAndPop3ClientStartedIsAuto) {
    ResetShutdownStateForTesting();
    ShutdownEvent().Set();
    EXPECT_TRUE(ShutdownEvent().Wait(0));
    EXPECT_TRUE(ShutdownEvent().Wait(0));
    // These events outlive the test, so a shutdown left set would be seen by later ones.
    ResetShutdownStateForTesting();
    Pop3ClientStarted().Set();
    EXPECT_TRUE(Pop3ClientStarted().Wait(0));
    EXPECT_FALSE(Pop3ClientStarted().Wait(0));
}

}  // namespace
}  // namespace qelta
