// Tests of the per-user run-time state: logon delays and waiting counts.
#include "store/UserState.h"

#include <gtest/gtest.h>

#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

using UserStateTest = StoreFixture;

// FailedLogonDelay does its waiting on the fixture's clock_, so each wait is read as the clock's
// difference around the call.
TEST_F(UserStateTest, EachFailedLogonWaitsOneSecondLongerUpToTen) {
    const UserRecord bob = User("Bob");
    std::vector<int64_t> waits;
    // Twelve rounds go two past the cap: the tenth, eleventh and twelfth waits are all 10000 ms,
    // while the failure count still rises to 12.
    for (int i = 0; i < 12; ++i) {
        const int64_t before = clock_.NowMs();
        FailedLogonDelay(bob);
        waits.push_back(clock_.NowMs() - before);
    }
    const std::vector<int64_t> expected = {1000, 2000, 3000, 4000, 5000, 6000,
                                           7000, 8000, 9000, 10000, 10000, 10000};
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(FailedLogons("BOB"), 12u);  // the table ignores case

    ClearFailedLogons(User("bob"));
    EXPECT_EQ(FailedLogons("Bob"), 0u);
    // After the clearing, the next failure counts as the first again and waits 1000 ms.
    const int64_t before = clock_.NowMs();
    FailedLogonDelay(bob);
    EXPECT_EQ(clock_.NowMs() - before, 1000);
    EXPECT_EQ(FailedLogons("carol"), 0u);  // others untouched
}

TEST_F(UserStateTest, WaitingCountNeverGoesBelowZero) {
    EXPECT_EQ(AddWaitingCount("ann", 2), 2);
    // 2 - 5 would be -3; the stored count stops at 0, and the call returns that bounded value.
    EXPECT_EQ(AddWaitingCount("ANN", -5), 0);
    SetWaitingCount("ann", -3);
    EXPECT_EQ(WaitingCount("Ann"), 0);
}

}  // namespace
}  // namespace qelta::testing
