// Tests of the Scheduler: the next-run search with and without thresholds,
// local time across daylight-saving changes, and SCHEDULE.DAT in the base
// directory.
#include "dialup/Scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/Settings.h"
#include "store/Counters.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LocalMs;
using testing_support::LogFixture;
using testing_support::WriteFileText;

int M(int h, int m) { return h * 60 + m; }

class SchedulerTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ChangeSettings([this](ServerSettings& s) {
            s.BasePath = dir_;
            s.LogLevel = 3;
        });
        ResetCountersForTesting();
    }
    void TearDown() override {
        GetScheduler().SetForTesting(ScheduleTable{}, 0);
        ResetCountersForTesting();
        LogFixture::TearDown();
    }
};

// The sample time is Thursday 5 March 1998 09:07:03 (row 4).
TEST_F(SchedulerTest, NextRunIsTheFirstEntryAfterTheCurrentMinute) {
    struct Case {
        const char* name;
        int day, minute;
        int64_t expected;
    };
    const Case cases[] = {
        {"the next minute", 4, M(9, 8), LocalMs(1998, 3, 5, 9, 8, 0, 0)},
        {"later today", 4, M(23, 59), LocalMs(1998, 3, 5, 23, 59, 0, 0)},
        {"Saturday wraps to Sunday", 0, M(0, 0), LocalMs(1998, 3, 8, 0, 0, 0, 0)},
        {"earlier today is next week", 4, M(9, 6), LocalMs(1998, 3, 12, 9, 6, 0, 0)},
        {"the current minute is next week", 4, M(9, 7), LocalMs(1998, 3, 12, 9, 7, 0, 0)},
    };
    for (const auto& c : cases) {
        ScheduleTable t;
        t.At(c.day, c.minute) = 0x0005;
        const NextRun n = FindNextRun(t, clock_, false, 0, 1);
        EXPECT_EQ(n.time, c.expected) << c.name;
        EXPECT_EQ(n.type, 0x0005) << c.name;
    }
    EXPECT_EQ(FindNextRun(ScheduleTable{}, clock_, false, 0, 1).time, 0);
}

TEST_F(SchedulerTest, ThresholdsSkipOutEntriesUntilEnoughMailWaits) {
    ScheduleTable t;
    t.At(4, M(10, 0)) = 0x0002 | 0x0004 | (3 << 13);   // Out, threshold 3
    t.At(4, M(10, 30)) = 0x0006;                         // Out, OutgoingMailTrigger
    t.At(4, M(11, 0)) = 0x0005;
    struct Case {
        bool thresholds;
        int32_t outgoing;
        uint32_t trigger;
        int hour, minute;
    };
    const Case cases[] = {
        {false, 0, 1, 10, 0}, {true, 2, 1, 10, 30}, {true, 3, 1, 10, 0},
        {true, 0, 1, 11, 0},  {true, 2, 5, 11, 0},  {true, 2, 150, 11, 0},  {true, 98, 150, 10, 0},
    };
    for (const auto& c : cases) {
        const NextRun n = FindNextRun(t, clock_, c.thresholds, c.outgoing, c.trigger);
        EXPECT_EQ(n.time, LocalMs(1998, 3, 5, c.hour, c.minute, 0, 0))
            << c.thresholds << " " << c.outgoing << " " << c.trigger;
    }
    EXPECT_EQ(ThresholdOf(0x0002 | (5 << 13), 1), 5u);
    EXPECT_EQ(ThresholdOf(0x0002, 4), 4u);
    EXPECT_EQ(ThresholdOf(0x0002, 100), 99u);
}

// A clock that is set (by NTP, say) while a run waits for its tick must not
// lose it; a jump well past a run skips it.
TEST_F(SchedulerTest, ClockChangeKeepsARunJustDueAndMovesTheOthers) {
    ScheduleTable t;
    t.At(4, M(10, 0)) = 0x0005;
    t.At(4, M(12, 0)) = 0x0005;
    GetScheduler().SetForTesting(t, 2);
    GetScheduler().ComputeNextRun();
    ASSERT_EQ(GetScheduler().Next().time, LocalMs(1998, 3, 5, 10, 0, 0, 0));

    struct Step {
        const char* name;
        int64_t now;
        int64_t next;
    };
    const Step steps[] = {
        {"set to the run's minute", LocalMs(1998, 3, 5, 10, 0, 0, 500), LocalMs(1998, 3, 5, 10, 0, 0, 0)},
        {"set within that minute", LocalMs(1998, 3, 5, 10, 0, 59, 0), LocalMs(1998, 3, 5, 10, 0, 0, 0)},
        {"jumped an hour on", LocalMs(1998, 3, 5, 11, 0, 0, 0), LocalMs(1998, 3, 5, 12, 0, 0, 0)},
        {"set back", LocalMs(1998, 3, 5, 9, 30, 0, 0), LocalMs(1998, 3, 5, 10, 0, 0, 0)},
    };
    for (const Step& s : steps) {
        clock_.SetNow(s.now);
        GetScheduler().TimeChanged();
        EXPECT_EQ(GetScheduler().Next().time, s.next) << s.name;
    }
}

TEST_F(SchedulerTest, ComputeNextRunLogsAndRevertsToManualWhenNothingIsScheduled) {
    ScheduleTable t;
    t.At(4, M(10, 0)) = 0x0005;
    GetScheduler().SetForTesting(t, 2);
    GetScheduler().ComputeNextRun();
    EXPECT_EQ(GetScheduler().Next().time, LocalMs(1998, 3, 5, 10, 0, 0, 0));
    EXPECT_NE(Read("QELTA.LOG").find("Next Schedule Time - 05, Mar 1998 - 10:00 (Type 5)"), std::string::npos);

    GetScheduler().SetForTesting(ScheduleTable{}, 2);
    GetScheduler().ComputeNextRun();
    EXPECT_EQ(GetScheduler().Next().time, 0);
    EXPECT_EQ(GetScheduler().Mode(), 0u);
    EXPECT_NE(Read("ERRORS.LOG").find("No scheduled Days - Reverting to manual"), std::string::npos);
    EXPECT_EQ(GetScheduler().NextDisplayTime(), "Manual");
}

TEST_F(SchedulerTest, DisplayTimeShowsNeverWhenNoOutEntryMeetsItsThreshold) {
    ScheduleTable t;
    t.At(2, M(10, 0)) = 0x0002 | 0x0004 | (3 << 13);
    GetScheduler().SetForTesting(t, 2);
    ModifyOutgoingCount(2);
    EXPECT_EQ(GetScheduler().NextDisplayTime(), "Never");
    ModifyOutgoingCount(1);
    EXPECT_EQ(GetScheduler().NextDisplayTime(), "10, Mar 1998 - 10:00");
}

TEST_F(SchedulerTest, BuildReadsScheduleFileWhateverItsCaseAndWritesItBack) {
    WriteFileText(Path("schedule.dat"), "Day 4\r\n#In: 10:00\r\n0Out(3): 12:30\r\n");
    ChangeSettings([](ServerSettings& s) { s.Mode = 2; });
    GetScheduler().Build(false);
    const ScheduleTable read = GetScheduler().Table();
    EXPECT_EQ(read.At(4, M(10, 0)), 0x0005);
    EXPECT_EQ(read.At(4, M(12, 30)), 0x0002 | 0x0008 | (3 << 13));
    EXPECT_EQ(GetScheduler().Next().time, LocalMs(1998, 3, 5, 10, 0, 0, 0));

    // Written over the file that is there, not beside it.
    ASSERT_TRUE(GetScheduler().WriteFile());
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        copies += name == "schedule.dat";
    }
    EXPECT_EQ(copies, 1);
    GetScheduler().Build(false);
    EXPECT_EQ(GetScheduler().Table(), read);

    ChangeSettings([](ServerSettings& s) { s.Mode = 1; });
    GetScheduler().Build(false);
    EXPECT_EQ(GetScheduler().Mode(), 0u) << "no day ticked: manual";
}

// Local time in a zone with summer time: the fake clock follows TZ.
class SummerTimeTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        const char* tz = getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/London", 1);
        tzset();
        clock_.UseSystemTimeZone(true);
    }
    void TearDown() override {
        clock_.UseSystemTimeZone(false);
        if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        SchedulerTest::TearDown();
    }
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(SummerTimeTest, MinuteSkippedWhenClocksGoForwardIsNeverChosen) {
    // 29 March 2026: 01:00 GMT becomes 02:00 BST.
    clock_.SetNow(LocalMs(2026, 3, 29, 0, 50, 0, 0));   // UTC = local 00:50
    ScheduleTable t;
    t.At(0, M(1, 30)) = 0x0005;
    t.At(0, M(2, 30)) = 0x0005;
    const NextRun n = FindNextRun(t, clock_, false, 0, 1);
    EXPECT_EQ(n.time, LocalMs(2026, 3, 29, 2, 30, 0, 0));
}

TEST_F(SummerTimeTest, RepeatedHourWhenClocksGoBackRunsOnce) {
    // 25 October 2026: 02:00 BST becomes 01:00 GMT; 01:30 comes twice.
    ScheduleTable t;
    t.At(0, M(1, 30)) = 0x0005;
    const int64_t nextWeek = LocalMs(2026, 11, 1, 1, 30, 0, 0);
    clock_.SetNow(LocalMs(2026, 10, 25, 0, 20, 0, 0));   // 01:20 BST
    EXPECT_EQ(FindNextRun(t, clock_, false, 0, 1).time, LocalMs(2026, 10, 25, 1, 30, 0, 0));
    clock_.SetNow(LocalMs(2026, 10, 25, 0, 30, 0, 0));   // 01:30 BST: the run
    EXPECT_EQ(FindNextRun(t, clock_, false, 0, 1).time, nextWeek);
    clock_.SetNow(LocalMs(2026, 10, 25, 1, 30, 0, 0));   // 01:30 GMT: not again
    EXPECT_LT(LocalCalendarMs(clock_.Local()), nextWeek);
    EXPECT_EQ(FindNextRun(t, clock_, false, 0, 1).time, nextWeek);
}

}  // namespace
}  // namespace qelta
