// SignalWatchTest - signals arrive as calls on the watcher's thread, and the
// time-change watch notices a setting of the clock.
#include "platform/SignalWatch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/TimeChangeWatch.h"

namespace qelta {
namespace {

// Runs in a child so the blocked mask and the signals stay out of the test runner.
TEST(SignalWatch, TerminationAndHangUpReachTheHandlerNotTheDefaultAction) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!SignalWatch::BlockSignals()) ::_exit(10);
        std::atomic<int> term{0}, hup{0}, intr{0};
        std::atomic<bool> otherThread{false};
        const auto mainThread = std::this_thread::get_id();
        SignalWatch watch;
        if (!watch.Start([&](int s) {
                otherThread = std::this_thread::get_id() != mainThread;
                if (s == SIGTERM) ++term;
                if (s == SIGHUP) ++hup;
                if (s == SIGINT) ++intr;
            })) {
            ::_exit(11);
        }
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGINT);
        ::kill(::getpid(), SIGTERM);
        for (int i = 0; i < 2000 && (term == 0 || hup == 0 || intr == 0); ++i) ::usleep(1000);
        watch.Stop();
        ::_exit(term == 1 && hup == 1 && intr == 1 && otherThread ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TimeChangeWatch, SettingTheClockIsNoticed) {
    std::atomic<int> changes{0};
    TimeChangeWatch watch;
    ASSERT_TRUE(watch.Start([&] { ++changes; }));
    // Setting the clock to (about) what it reads is enough to cancel the timer.
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::clock_settime(CLOCK_REALTIME, &now) != 0) GTEST_SKIP() << "may not set the clock here";
    for (int i = 0; i < 2000 && changes == 0; ++i) ::usleep(1000);
    EXPECT_EQ(changes.load(), 1);
    ::clock_gettime(CLOCK_REALTIME, &now);
    ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &now), 0);
    for (int i = 0; i < 2000 && changes < 2; ++i) ::usleep(1000);
    EXPECT_EQ(changes.load(), 2) << "the watch is armed again after each change";
}

}  // namespace
}  // namespace qelta
