// Tests of the Date header text: English names, unpadded day, zone sign.
#include "router/Rfc822Date.h"

#include <gtest/gtest.h>

namespace qelta::testing {
namespace {

TEST(Rfc822DateTest, FormatsFieldsAndZone) {
    LocalTime t;
    t.year = 1998;
    t.month = 3;
    t.day = 5;
    t.hour = 9;
    t.minute = 7;
    t.second = 3;
    t.weekday = 4;
    struct Case {
        int offset;
        const char* expected;
    } cases[] = {
        {60, "Thu, 5 Mar 1998 09:07:03 +0100"},
        {330, "Thu, 5 Mar 1998 09:07:03 +0530"},
        {0, "Thu, 5 Mar 1998 09:07:03 -0000"},   // UTC: minus sign and four zeros
        {-300, "Thu, 5 Mar 1998 09:07:03 -0500"},
        {-570, "Thu, 5 Mar 1998 09:07:03 -0930"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatRfc822Date(t, c.offset), c.expected);

    t.weekday = 0;
    t.month = 12;
    t.day = 31;
    EXPECT_EQ(FormatRfc822Date(t, 0), "Sun, 31 Dec 1998 09:07:03 -0000");
}

// A clock one hour east of UTC.
class EastClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    LocalTime ToLocal(int64_t wallMs) const override { return ToUtc(wallMs + 3600000); }
};

TEST(Rfc822DateTest, ZoneComesFromTheClock) {
    FakeClock utc(1700000000000);
    SetClockForTesting(&utc);
    EXPECT_EQ(FormatRfc822Date(), "Tue, 14 Nov 2023 22:13:20 -0000");
    EastClock east(1700000000123);
    SetClockForTesting(&east);
    EXPECT_EQ(FormatRfc822Date(), "Tue, 14 Nov 2023 23:13:20 +0100");
    SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace qelta::testing
