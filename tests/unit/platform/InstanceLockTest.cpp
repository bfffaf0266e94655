// InstanceLockTest - one holder at a time; a dead holder keeps nobody out.
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <signal.h>
#include <thread>

#include "platform/ErrorCode.h"
#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

// Exercises the file lock through separate InstanceLock objects on one path, first inside one
// process and then across a fork. A non-waiting Acquire must fail with kErrorBusy while another
// object holds the lock, and a waiting one must block until Release. A path in a missing directory
// must fail with its own error.
TEST(InstanceLock, SecondHolderWaitsOrIsRefusedUntilRelease) {
    test::TempDir dir;
    const std::string path = dir.File("qelta-qelta.lock");
    InstanceLock first;
    ASSERT_TRUE(first.Acquire(path));
    InstanceLock second;
    EXPECT_FALSE(second.Acquire(path, false));
    EXPECT_EQ(GetLastError(), kErrorBusy);

    std::atomic<bool> got{false};
    std::thread waiter([&] { got = second.Acquire(path, true); });
    // The pause gives the waiter time to enter Acquire; without it, got could be false merely
    // because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    first.Release();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_TRUE(second.Held());
}

TEST(InstanceLock, KilledHolderLeavesTheFileButNotTheLock) {
    test::TempDir dir;
    const std::string path = dir.File("qelta-qelta.lock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock;
        // The byte is sent only after Acquire returns, so the parent's read doubles as the signal
        // that the child holds the lock.
        const char ok = lock.Acquire(path) ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    InstanceLock mine;
    EXPECT_FALSE(mine.Acquire(path, false));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The file outlives its holder, so its mere presence must not count as a held lock.
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(mine.Acquire(path, false));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceLock, MissingDirectoryIsAnError) {
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("/nonexistent-qelta-dir/qelta-qelta.lock"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace qelta
