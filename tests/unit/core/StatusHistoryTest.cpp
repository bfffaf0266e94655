// The status ring keeps the 99 newest short texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Log.h"
#include "core/StatusHistory.h"

namespace qelta {
namespace {

TEST(StatusHistoryRing, KeepsTheNinetyNineNewestEntries) {
    struct Case {
        int added;
        size_t kept;
        int oldest;  // number of the oldest entry kept
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {98, 98, 1}, {99, 99, 1}, {100, 99, 2}, {250, 99, 152}};
    for (const Case& c : cases) {
        StatusHistory ring;
        for (int i = 1; i <= c.added; ++i) ring.Add("status " + std::to_string(i));
        std::vector<std::string> entries = ring.Entries();
        ASSERT_EQ(entries.size(), c.kept) << c.added;
        for (size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k], "status " + std::to_string(c.oldest + int(k))) << c.added;
        }
    }
}

TEST(StatusHistoryRing, TextsAreCutTo79Characters) {
    StatusHistory ring;
    ring.Add(std::string(200, 's'));
    ring.Add("short");
    EXPECT_EQ(ring.Entries(), (std::vector<std::string>{std::string(79, 's'), "short"}));
}

TEST(StatusPrintfTest, FormatsIntoTheProcessHistoryAndTellsTheListener) {
    int told = 0;
    SetStatusListener([&told] { ++told; });
    StatusPrintf("Dialing \"%.50s\"", "My ISP");
    StatusPrintf("Connected to \"%.50s\" connection", std::string(60, 'c').c_str());
    SetStatusListener(nullptr);
    StatusPrintf("not told");

    std::vector<std::string> entries = StatusEntries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[entries.size() - 3], "Dialing \"My ISP\"");
    EXPECT_EQ(entries[entries.size() - 2], "Connected to \"" + std::string(50, 'c') + "\" connection");
    EXPECT_EQ(entries.back(), "not told");
    EXPECT_EQ(told, 2);
}

TEST(StatusProgressTest, MinusOneKeepsAValueAndOthersAreClamped) {
    const struct {
        int upper, lower, wantUpper, wantLower;
    } steps[] = {
        {0, 0, 0, 0}, {40, -1, 40, 0}, {-1, 70, 40, 70}, {150, -5, 100, 70}, {-1, 101, 100, 100}, {0, 0, 0, 0},
    };
    for (const auto& s : steps) {
        SetProgress(s.upper, s.lower);
        StatusProgress p = CurrentProgress();
        EXPECT_EQ(s.wantUpper, p.upper) << s.upper << "," << s.lower;
        EXPECT_EQ(s.wantLower, p.lower) << s.upper << "," << s.lower;
    }
}

}  // namespace
}  // namespace qelta
