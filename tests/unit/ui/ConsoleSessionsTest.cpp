// ConsoleSessionsTest - session tokens and their idle end on a fake clock.
#include "ui/ConsoleSessions.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/Clock.h"

namespace qelta {
namespace {

class ConsoleSessionsTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockForTesting(&clock_); }
    void TearDown() override { SetClockForTesting(nullptr); }
    FakeClock clock_{0, 0xFFFFF000u};  // the tick count wraps during the tests
    ConsoleSessions sessions_;
};

TEST_F(ConsoleSessionsTest, TokensAreRandomAndSessionsEndWhenIdleOrClosed) {
    std::set<std::string> seen;
    std::string token, csrf;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(sessions_.Open("Postmaster", token, csrf));
        EXPECT_EQ(32u, token.size());
        EXPECT_NE(token, csrf);
        EXPECT_TRUE(seen.insert(token).second);
    }
    const uint32_t idle = 30 * 60000;
    std::string kept, keptCsrf;
    ASSERT_TRUE(sessions_.Open("ann", kept, keptCsrf));
    clock_.Advance(idle - 1);
    auto s = sessions_.Use(kept, idle);  // in use: its idle time starts again
    ASSERT_TRUE(s);
    EXPECT_EQ("ann", s->user);
    EXPECT_EQ(keptCsrf, s->csrf);
    clock_.Advance(idle - 1);
    EXPECT_TRUE(sessions_.Use(kept, idle));
    EXPECT_EQ(1u, sessions_.Count());  // the 50 untouched ones have gone
    clock_.Advance(idle + 1);
    EXPECT_FALSE(sessions_.Use(kept, idle));

    ASSERT_TRUE(sessions_.Open("ann", token, csrf));
    sessions_.Close(token);
    EXPECT_FALSE(sessions_.Use(token, idle));
    EXPECT_FALSE(sessions_.Use("", idle));
}

TEST(TokensEqualTest, EmptyAndDifferentLengthsNeverMatch) {
    EXPECT_TRUE(TokensEqual("abcd", "abcd"));
    EXPECT_FALSE(TokensEqual("", ""));
    EXPECT_FALSE(TokensEqual("abcd", "abc"));
    EXPECT_FALSE(TokensEqual("abcd", "abce"));
}

}  // namespace
}  // namespace qelta
