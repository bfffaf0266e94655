// Tests of ScheduleTable: the simple schedule's minutes, SCHEDULE.DAT lines
// and the written form reading back to the same table.
#include "dialup/ScheduleTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Settings.h"

namespace qelta {
namespace {

constexpr uint16_t kIn = 0x0005;   // In, primary
constexpr uint16_t kOut = 0x0006;  // Out, primary

int M(int h, int m) { return h * 60 + m; }

// Minutes of one row that carry an entry, as "hh:mm=entry" for readable failures.
std::vector<std::pair<int, uint16_t>> RowEntries(const ScheduleTable& t, int day) {
    std::vector<std::pair<int, uint16_t>> out;
    for (int m = 0; m < kMinutesPerDay; ++m)
        if (t.At(day, m) != 0) out.emplace_back(m, t.At(day, m));
    return out;
}

ServerSettings Simple(int day, uint32_t start, uint32_t stop, uint32_t in, uint32_t out) {
    ServerSettings s;
    s.Mode = 1;
    s.Days[static_cast<size_t>(day)] = 1;
    s.StartTime = start;
    s.StopTime = stop;
    s.CheckIncoming = in;
    s.CheckOutgoing = out;
    return s;
}

TEST(SimpleSchedule, MarksInAndOutMinutesOfTickedDaysOnly) {
    struct Case {
        const char* name;
        ServerSettings settings;
        std::vector<std::pair<int, uint16_t>> expected;   // of row 1
    };
    std::vector<std::pair<int, uint16_t>> monday;
    for (int h = 8; h <= 18; ++h) {
        monday.emplace_back(M(h, 0), kIn);
        if (h < 18) monday.emplace_back(M(h, 30), kOut);
    }
    const std::vector<Case> cases = {
        {"Monday 8-18, in 60, out 30", Simple(1, 8, 18, 60, 30), monday},
        {"StopTime 24 is 23:59", Simple(1, 23, 24, 30, 600),
         {{M(23, 0), kIn}, {M(23, 30), kIn}}},
        {"over midnight in the same row", Simple(1, 22, 2, 60, 600),
         {{M(0, 0), kIn}, {M(1, 0), kIn}, {M(2, 0), kIn}, {M(22, 0), kIn}, {M(23, 0), kIn}}},
        {"an In minute replaces an Out one", Simple(1, 10, 11, 20, 30),
         {{M(10, 0), kIn}, {M(10, 20), kIn}, {M(10, 30), kOut}, {M(10, 40), kIn}, {M(11, 0), kIn}}},
    };
    for (const auto& c : cases) {
        ScheduleTable t;
        CompileSimpleSchedule(c.settings, t);
        EXPECT_EQ(RowEntries(t, 1), c.expected) << c.name;
        for (int d : {0, 2, 3, 4, 5, 6}) EXPECT_TRUE(RowEntries(t, d).empty()) << c.name << " day " << d;
    }
}

TEST(SimpleSchedule, ZeroIntervalsCountAsOneMinute) {
    ScheduleTable t;
    CompileSimpleSchedule(Simple(3, 9, 10, 0, 0), t);
    const auto row = RowEntries(t, 3);
    ASSERT_EQ(row.size(), 61u);
    EXPECT_EQ(row.front(), (std::pair<int, uint16_t>{M(9, 0), kIn}));
    EXPECT_EQ(row.back(), (std::pair<int, uint16_t>{M(10, 0), kIn}));
}

TEST(ScheduleFile, LinesSetTheirMinuteOrAreSkipped) {
    struct Case {
        const char* line;
        int minute;           // -1: the line sets nothing
        uint16_t entry;
    };
    const Case cases[] = {
        {"#In: 08:00", M(8, 0), 0x0005},
        {"0Out(3): 12:30", M(12, 30), 0x0002 | 0x0008 | (3 << 13)},
        {"*In 18:45", M(18, 45), 0x0001 | 0x1FF8},
        {"in:07:05", M(7, 5), 0x0005},                      // no selector means primary; any case
        {"13OUT: 1:2", M(1, 2), 0x0002 | 0x0010 | 0x0040},
        {"Out(9): 10:00", M(10, 0), 0x0006 | (7 << 13)},     // threshold clamped to 7
        {"#Outgoing 10:01", M(10, 1), 0x0006},               // "Out..." is Out
        {"Inbound: 10:00", -1, 0},                           // In must be exactly In
        {"#: 10:00", -1, 0},                                 // no kind
        {"#In: 24:00", -1, 0},                               // past the day
        {"#In: x8:00", -1, 0},
        {"#In 08", -1, 0},                                   // no minute
    };
    for (const auto& c : cases) {
        ScheduleTable t;
        const auto errors = ParseScheduleText(std::string("Day 2\r\n") + c.line + "\r\n", t);
        EXPECT_TRUE(errors.empty()) << c.line;
        if (c.minute < 0) {
            EXPECT_TRUE(t.Empty()) << c.line;
        } else {
            EXPECT_EQ(RowEntries(t, 2), (std::vector<std::pair<int, uint16_t>>{{c.minute, c.entry}})) << c.line;
        }
    }
}

TEST(ScheduleFile, BadDayReportsItsLineAndVoidsLinesUntilTheNextDay) {
    const std::string text =
        "#In: 06:00\n"          // 1: before any Day line: ignored
        "' Day 3 in a comment\n" // 2
        "Day 1\n"               // 3
        "#In: 08:00\n"          // 4
        "Day 7\n"               // 5: error
        "#In: 09:00\n"          // 6: void
        "DAY 2\n"               // 7
        "#Out: 10:00\n";        // 8
    ScheduleTable t;
    EXPECT_EQ(ParseScheduleText(text, t), std::vector<int>{5});
    EXPECT_EQ(RowEntries(t, 1), (std::vector<std::pair<int, uint16_t>>{{M(8, 0), kIn}}));
    EXPECT_EQ(RowEntries(t, 2), (std::vector<std::pair<int, uint16_t>>{{M(10, 0), kOut}}));
    EXPECT_TRUE(RowEntries(t, 3).empty());
    EXPECT_TRUE(RowEntries(t, 0).empty());
}

TEST(ScheduleFile, WrittenFormIsExactAndReadsBackToTheSameTable) {
    ScheduleTable t;
    t.At(0, M(8, 0)) = kIn;
    t.At(0, M(8, 30)) = kOut;
    t.At(1, M(12, 30)) = 0x0002 | 0x0008 | (3 << 13);
    t.At(6, M(23, 59)) = 0x0001 | 0x0004 | 0x1FF8;
    t.At(6, M(0, 1)) = 0x0002 | 0x0010 | 0x1000;
    const std::string text = ScheduleText(t);
    EXPECT_NE(text.find("\r\nDay 0 (Sunday)\r\n#In:  08:00\r\n#Out: 08:30\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nDay 1 (Monday)\r\n0Out(3): 12:30\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nDay 6 (Saturday)\r\n19Out: 00:01\r\n#*In:  23:59\r\n"), std::string::npos) << text;
    ScheduleTable back;
    EXPECT_TRUE(ParseScheduleText(text, back).empty());
    EXPECT_EQ(back, t);

    ServerSettings s = Simple(4, 7, 20, 45, 15);
    s.Days[0] = 1;
    ScheduleTable simple;
    CompileSimpleSchedule(s, simple);
    ScheduleTable simpleBack;
    ParseScheduleText(ScheduleText(simple), simpleBack);
    EXPECT_EQ(simpleBack, simple);
}

}  // namespace
}  // namespace qelta
