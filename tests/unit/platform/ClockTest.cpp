// ClockTest - calendar conversions, the fake clock's waits and the clock switch.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace qelta {
namespace {

struct CalendarCase {
    int64_t wallMs;
    LocalTime want;
};

TEST(ClockTest, UtcFieldsAndBack) {
    const CalendarCase cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0, 4, 0}},
        {951782400123, {2000, 2, 29, 0, 0, 0, 123, 2, 59}},            // leap day
        {1704067199999, {2023, 12, 31, 23, 59, 59, 999, 0, 364}},     // last ms of a year
        {-1, {1969, 12, 31, 23, 59, 59, 999, 3, 364}},                // before the epoch
    };
    for (const CalendarCase& c : cases) {
        SCOPED_TRACE(c.wallMs);
        LocalTime t = ToUtc(c.wallMs);
        EXPECT_EQ(t.year, c.want.year);
        EXPECT_EQ(t.month, c.want.month);
        EXPECT_EQ(t.day, c.want.day);
        EXPECT_EQ(t.hour, c.want.hour);
        EXPECT_EQ(t.minute, c.want.minute);
        EXPECT_EQ(t.second, c.want.second);
        EXPECT_EQ(t.millisecond, c.want.millisecond);
        EXPECT_EQ(t.weekday, c.want.weekday);
        EXPECT_EQ(t.yearDay, c.want.yearDay);
        EXPECT_EQ(FromUtc(t), c.wallMs);
    }
}

// Local time must follow the process time zone, not UTC.
TEST(ClockTest, LocalTimeUsesTimeZone) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC, no tz database needed
    tzset();
    SystemClock clock;
    LocalTime t = clock.ToLocal(0);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 2);
    EXPECT_EQ(FromLocal(t), 0);
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ClockTest, SystemClockOffsetShiftsWallTimeOnly) {
    SystemClock plain;
    SystemClock later(86400);
    int64_t diff = later.NowMs() - plain.NowMs();
    EXPECT_GE(diff, 86400000 - 1000);
    EXPECT_LE(diff, 86400000 + 1000);
    uint32_t t0 = plain.TickCount();
    uint32_t t1 = later.TickCount();
    EXPECT_LT(static_cast<uint32_t>(t1 - t0), 1000u);
}

TEST(ClockTest, SystemWaitForTimesOutOrSeesPredicate) {
    SystemClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    uint32_t start = clock.TickCount();
    EXPECT_FALSE(clock.WaitFor(cv, lock, 30, [] { return false; }));
    EXPECT_GE(static_cast<uint32_t>(clock.TickCount() - start), 25u);
    EXPECT_TRUE(clock.WaitFor(cv, lock, 10000, [] { return true; }));
    EXPECT_LT(static_cast<uint32_t>(clock.TickCount() - start), 5000u);
}

TEST(FakeClockTest, AdvanceMovesWallAndTickAndTickWraps) {
    FakeClock clock(1000, 0xFFFFFF00u);
    clock.Advance(0x200);
    EXPECT_EQ(clock.NowMs(), 1000 + 0x200);
    EXPECT_EQ(clock.TickCount(), 0x100u);
    clock.SleepMs(5);
    EXPECT_EQ(clock.TickCount(), 0x105u);
    clock.Advance(-2000);  // the wall clock set back; ticks never run back
    EXPECT_EQ(clock.NowMs(), 1000 + 0x200 + 5 - 2000);
    EXPECT_EQ(clock.TickCount(), 0x105u);
    clock.SetNow(42);
    EXPECT_EQ(clock.NowMs(), 42);
    EXPECT_EQ(clock.TickCount(), 0x105u);
}

TEST(FakeClockTest, WaitForDrivesTimeInsteadOfBlocking) {
    FakeClock clock(0, 0);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);

    // Already true: no time passes.
    EXPECT_TRUE(clock.WaitFor(cv, lock, 10000, [] { return true; }));
    EXPECT_EQ(clock.TickCount(), 0u);

    // Never true: the whole wait passes at once.
    EXPECT_FALSE(clock.WaitFor(cv, lock, 10000, [] { return false; }));
    EXPECT_EQ(clock.TickCount(), 10000u);

    // A deadline reached by the wait is seen at its end, as a timer loop needs.
    uint32_t due = clock.TickCount() + 5000;
    EXPECT_TRUE(clock.WaitFor(cv, lock, 5000, [&] {
        return static_cast<int32_t>(clock.TickCount() - due) >= 0;
    }));
    EXPECT_TRUE(lock.owns_lock());
}

TEST(FakeClockTest, LocalTimeIsUtcUnlessAskedForTheSystemZone) {
    FakeClock clock(951782400000);
    LocalTime t = clock.Local();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 0);
}

TEST(ClockTest, SetClockForTestingSwapsAndRestores) {
    Clock& system = GetClock();
    FakeClock fake(123456);
    SetClockForTesting(&fake);
    EXPECT_EQ(&GetClock(), &fake);
    EXPECT_EQ(GetClock().NowMs(), 123456);
    SetClockForTesting(nullptr);
    EXPECT_EQ(&GetClock(), &system);
    EXPECT_GT(GetClock().NowMs(), 1600000000000);
}

}  // namespace
}  // namespace qelta
