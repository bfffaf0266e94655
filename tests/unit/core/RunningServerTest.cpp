// RunningServerTest - the base directory's server lock: its note, and how a
// second process finds the holder (and none once it is gone).
#include "core/RunningServer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ErrorCode.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

TEST(RunningServer, NotesAreReadBack) {
    const struct {
        const char* note;
        bool ok;
        long pid;
        const char* socket;
    } cases[] = {
        {"4242\n/run/qelta/qelta-qelta.ctl\n", true, 4242, "/run/qelta/qelta-qelta.ctl"},
        {"17\n", true, 17, ""},
        {"17", true, 17, ""},
        {"", false, 0, ""},
        {"\n/run/x.ctl\n", false, 0, ""},
        {"12a\n/x\n", false, 0, ""},
        {"-5\n/x\n", false, 0, ""},
        {"12345678901\n/x\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        RunningServerNote n;
        EXPECT_EQ(ParseServerNote(c.note, n), c.ok) << c.note;
        if (c.ok) {
            EXPECT_EQ(n.pid, c.pid) << c.note;
            EXPECT_EQ(n.controlSocket, c.socket) << c.note;
        }
    }
    RunningServerNote n;
    ASSERT_TRUE(ParseServerNote(FormatServerNote(99, "/tmp/a b.ctl"), n));
    EXPECT_EQ(n.pid, 99);
    EXPECT_EQ(n.controlSocket, "/tmp/a b.ctl");
}

// The lock is a process's: another process (a child here) sees it held with
// the holder's note, cannot take it, and finds it free once it is released.
TEST(RunningServer, AnotherProcessFindsTheHolder) {
    const std::string base = testing_support::MakeScratchDir();
    ASSERT_FALSE(base.empty());
    RunningServerNote note;
    EXPECT_EQ(FindRunningServer(base, note), ServerPresence::None);  // no file yet

    InstanceLock lock;
    ASSERT_TRUE(TakeServerLock(lock, base, "/run/test.ctl"));
    const pid_t child = ::fork();
    if (child == 0) {
        RunningServerNote seen;
        InstanceLock other;
        const bool ok = FindRunningServer(base, seen) == ServerPresence::Running &&
                        seen.pid == static_cast<long>(::getppid()) &&
                        seen.controlSocket == "/run/test.ctl" &&
                        !TakeServerLock(other, base, "/run/other.ctl") && GetLastError() == kErrorBusy;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    lock.Release();
    EXPECT_EQ(FindRunningServer(base, note), ServerPresence::None);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace qelta
