// ShutdownTest - the order of the shutdown steps and the bound on waiting
// for threads that will not end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/Locks.h"
#include "core/Startup.h"
#include "core/StartupHooks.h"
#include "core/WorkerThreads.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

// Runs the shutdown sequence against stub hooks and real worker threads, checking the step order,
// the time limits and what reaches ERRORS.LOG. Tests install lambdas in Hooks(), call RunShutdown
// and look at the recorded steps or the log. Hooks and shutdown state are global, so the fixture
// resets both before and after a test; otherwise lambdas referring to a finished test's locals
// would remain installed.
class Shutdown : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ResetHooksForTesting();
        ResetShutdownStateForTesting();
    }
    void TearDown() override {
        ResetHooksForTesting();
        ResetShutdownStateForTesting();
        LogFixture::TearDown();
    }
};

TEST_F(Shutdown, StopsEveryListenerBeforeTheEventThenCutsSessions) {
    std::vector<std::string> steps;
    const char* names[] = {"pop3", "smtp", "password", "admin", "finger", "ldap"};
    for (size_t i = 0; i < kServerKinds; ++i) {
        // The index is captured by value because the hook runs after the loop has ended. Each step
        // also notes if the shutdown flag is missing or the event is already set, so a wrong state
        // shows up in the comparison.
        Hooks().servers[i].stop = [&steps, &names, i] {
            steps.push_back(std::string(names[i]) + (ShuttingDown() ? "" : " (not shutting down!)") +
                            (ShutdownEvent().IsSet() ? " (event already set!)" : ""));
        };
    }
    Hooks().closeSessions = [&] {
        steps.push_back(ShutdownEvent().IsSet() ? "sessions" : "sessions (event not set!)");
    };
    Hooks().joinHousekeeper = [&](uint32_t ms) {
        steps.push_back("housekeeper " + std::to_string(ms));
        return true;
    };
    Hooks().killChildren = [&] { steps.push_back("children"); };

    EXPECT_TRUE(RunShutdown());
    // Listeners 4 down to 0 stop in reverse, then ldap at index 5.
    EXPECT_EQ(steps, (std::vector<std::string>{"finger", "admin", "password", "smtp", "pop3",
                                               "ldap", "sessions", "housekeeper 5000",
                                               "children"}));
}

TEST_F(Shutdown, HousekeeperThatDoesNotEndIsLoggedAndReported) {
    Hooks().joinHousekeeper = [](uint32_t) { return false; };
    EXPECT_FALSE(RunShutdown());
    EXPECT_NE(Read("ERRORS.LOG").find("Housekeeper Thread not terminated OK!"), std::string::npos);
}

TEST_F(Shutdown, WorkerThatDoesNotEndWithinTheBoundIsLoggedAndReported) {
    std::atomic<bool> release{false};
    // The worker refers to the local flag, so it has to be released and waited for before this
    // test returns.
    ASSERT_TRUE(StartWorkerThread("SMTP session", [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ASSERT_TRUE(StartWorkerThread("Quick", [] {}));
    while (RunningWorkerThreads() > 1) std::this_thread::yield();
    ShutdownBounds bounds;
    bounds.workersMs = 50;   // the fake clock makes the wait return at once
    EXPECT_FALSE(RunShutdown(bounds));
    const std::string errors = Read("ERRORS.LOG");
    EXPECT_NE(errors.find("SMTP session Thread not terminated OK!"), std::string::npos);
    // Quick had already ended before the shutdown began, so it must not be reported.
    EXPECT_EQ(errors.find("Quick Thread"), std::string::npos);

    release = true;
    SetClockForTesting(nullptr);   // a real wait, now that the worker ends
    EXPECT_TRUE(WaitForWorkerThreads(5000).empty());
    EXPECT_EQ(RunningWorkerThreads(), 0u);
}

TEST_F(Shutdown, WorkerExceptionIsLoggedAndEndsOnlyThatThread) {
    ASSERT_TRUE(StartWorkerThread("Thrower", [] { throw std::runtime_error("bad input"); }));
    SetClockForTesting(nullptr);
    EXPECT_TRUE(WaitForWorkerThreads(5000).empty());
    // An exception leaving a std::thread function would end the process, so reaching this check
    // shows it was caught.
    EXPECT_NE(Read("ERRORS.LOG").find("Thread Thrower ended by exception - bad input"),
              std::string::npos);
}

}  // namespace
}  // namespace qelta
