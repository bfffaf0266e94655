// HousekeeperTest - the MAIL.LOG backup and the thread's start and stop.
#include <gtest/gtest.h>

#include <thread>

#include "core/Locks.h"
#include "housekeeping/Housekeeper.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
using testing::ReadBytes;
using testing::WriteBytes;
namespace fs = std::filesystem;

class HousekeeperTest : public DeliveryFixture {};

TEST_F(HousekeeperTest, NewDayReplacesLastWeeksBackupInOneStep) {
    // 14 Nov 2023 is a Tuesday; the next day's backup is named for it.
    const LocalTime tuesday = clock_.Local();
    clock_.Advance(86400000);
    const LocalTime wednesday = clock_.Local();
    ASSERT_EQ(wednesday.weekday, 3);
    WriteBytes(Path("MAIL.LOG"), "today\n");
    WriteBytes(Path("MAILLOG.TUE"), "a week ago\n");
    EXPECT_TRUE(SameDate(BackUpMailLog(tuesday, wednesday), wednesday));
    EXPECT_EQ(ReadBytes(Path("MAILLOG.TUE")), "today\n");
    EXPECT_FALSE(fs::exists(Path("MAIL.LOG")));

    WriteBytes(Path("MAIL.LOG"), "later\n");
    BackUpMailLog(wednesday, wednesday);   // same day: nothing happens
    EXPECT_EQ(ReadBytes(Path("MAIL.LOG")), "later\n");
}

TEST_F(HousekeeperTest, ShutdownEndsTheThreadWithItsLine) {
    SetClockForTesting(nullptr);   // a real wait, so the thread sits in it
    ASSERT_TRUE(StartHousekeeper());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(JoinHousekeeper(0));
    ShutdownEvent().Set();
    EXPECT_TRUE(JoinHousekeeper(3000));
    EXPECT_TRUE(Contains(MainLog(), "HouseKeeper thread terminated OK"));
    ResetShutdownStateForTesting();
}

}  // namespace
}  // namespace qelta
