// LogonThrottleTest - the shared logon rule: growing delays per user and
// per address, refusals that leave the password unchecked, the lockout of
// an address and its single alert, and the table staying bounded.
#include "core/LogonThrottle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Log.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

class LogonThrottleTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        logon::ResetForTesting();
        SetAlertSender([this](const std::string& subject, const std::string& text) {
            alerts_.push_back(subject + "|" + text);
            return true;
        });
    }
    void TearDown() override {
        SetAlertSender(nullptr);
        logon::ResetForTesting();
        LogFixture::TearDown();
    }
    std::vector<std::string> alerts_;
};

TEST_F(LogonThrottleTest, DelaysGrowPerUserAndPerAddressAndAGoodLogonClearsThem) {
    // Each step: time passing, then an event or a check and what it says.
    enum Op { kCheck, kFail, kSucceed };
    struct Step {
        int64_t advanceMs;
        Op op;
        const char* user;
        const char* address;
        bool allowed;   // for kCheck
    } steps[] = {
        {0, kCheck, "ann", "10.0.0.1", true},
        {0, kFail, "ann", "10.0.0.1", false},
        {0, kCheck, "ANN", "10.0.0.2", false},     // the user, from anywhere, any case
        {0, kCheck, "bob", "10.0.0.1", false},     // the address, for anyone
        {0, kCheck, "bob", "10.0.0.2", true},
        {999, kCheck, "ann", "", false},
        {1, kCheck, "ann", "10.0.0.1", true},      // one second after the first failure
        {0, kFail, "ann", "10.0.0.3", false},
        {1000, kCheck, "ann", "10.0.0.4", false},  // the second in a row: two seconds
        {1000, kCheck, "ann", "10.0.0.4", true},
        {0, kSucceed, "ann", "10.0.0.4", false},
        {0, kFail, "ann", "10.0.0.5", false},
        {1000, kCheck, "ann", "10.0.0.6", true},   // counting began again at one
        {0, kFail, "", "10.0.0.7", false},         // an unknown name counts for the address only
        {0, kCheck, "carol", "10.0.0.7", false},
        {0, kCheck, "carol", "10.0.0.8", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + s.address);
        clock_.Advance(s.advanceMs);
        if (s.op == kFail)
            logon::Failed(s.user, s.address);
        else if (s.op == kSucceed)
            logon::Succeeded(s.user, s.address);
        else
            EXPECT_EQ(s.allowed, logon::Check(s.user, s.address));
    }
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(LogonThrottleTest, DelayStopsGrowingAtTheMaximum) {
    for (int i = 0; i < 10; ++i) {
        logon::Failed("ann", "");
        clock_.Advance(30000);
    }
    logon::Failed("ann", "");
    clock_.Advance(logon::kMaxDelaySeconds * 1000 - 1);
    EXPECT_FALSE(logon::Check("ann", ""));
    clock_.Advance(1);
    EXPECT_TRUE(logon::Check("ann", ""));
    // A user is never locked out, however often it failed.
    EXPECT_EQ(11u, logon::FailedCount("ann"));
}

TEST_F(LogonThrottleTest, AnAddressFailingOverAndOverIsLockedOutWithOneAlert) {
    for (uint32_t i = 0; i < logon::kLockoutFailures + 3; ++i) {
        logon::Failed(("user" + std::to_string(i)).c_str(), "192.0.2.9");
        clock_.Advance(logon::kMaxDelaySeconds * 1000);
    }
    ASSERT_EQ(1u, alerts_.size());
    EXPECT_NE(std::string::npos, alerts_[0].find("Logons from 192.0.2.9 have failed 10 times"));
    EXPECT_NE(std::string::npos, Read("QELTA.LOG").find("Logons from 192.0.2.9 locked out for 15 minutes"));
    // Locked for the whole period, for every user; others are not.
    EXPECT_FALSE(logon::Check("someone", "192.0.2.9"));
    EXPECT_TRUE(logon::Check("someone", "192.0.2.10"));
    logon::Succeeded("someone", "192.0.2.9");   // cannot lift it
    // It began at the tenth failure, four steps ago.
    clock_.Advance(int64_t(logon::kLockoutSeconds) * 1000 - 4 * logon::kMaxDelaySeconds * 1000 - 1);
    EXPECT_FALSE(logon::Check("someone", "192.0.2.9"));
    clock_.Advance(1);
    EXPECT_TRUE(logon::Check("someone", "192.0.2.9"));
    // After it, counting starts afresh: one failure is one second.
    logon::Failed("someone", "192.0.2.9");
    clock_.Advance(1000);
    EXPECT_TRUE(logon::Check("other", "192.0.2.9"));
    EXPECT_EQ(1u, alerts_.size());
}

TEST_F(LogonThrottleTest, MadeUpNamesDoNotGrowTheTableForEver) {
    for (int i = 0; i < 10001; ++i) logon::Failed("name" + std::to_string(i), "");
    clock_.Advance(3600 * 1000);
    logon::Failed("fresh", "");
    // The quiet entries were dropped; the fresh one stays and is delayed.
    EXPECT_EQ(0u, logon::FailedCount("name1"));
    EXPECT_EQ(1u, logon::FailedCount("fresh"));
    EXPECT_FALSE(logon::Check("fresh", ""));
}

}  // namespace
}  // namespace qelta
