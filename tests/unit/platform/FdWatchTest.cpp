// FdWatchTest - the serving thread runs the handler per readable event and
// Stop() ends it, even while the handler itself waits.
#include "platform/FdWatch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace qelta {
namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds_) ::close(fd);
    }
    int ReadFd() const { return fds_[0]; }
    void Put(char c) const { ASSERT_EQ(::write(fds_[1], &c, 1), 1); }

private:
    int fds_[2] = {-1, -1};
};

bool WaitFor(const std::atomic<int>& n, int want) {
    for (int i = 0; i < 2000 && n.load() < want; ++i) ::usleep(1000);
    return n.load() >= want;
}

TEST(FdWatch, HandlerRunsForEachEventUntilItDeclines) {
    Pipe pipe;
    std::atomic<int> seen{0};
    FdWatch watch;
    ASSERT_TRUE(watch.Start(pipe.ReadFd(), [&] {
        char c;
        if (::read(pipe.ReadFd(), &c, 1) != 1) return false;
        ++seen;
        return c != 'q';
    }));
    EXPECT_FALSE(watch.Start(pipe.ReadFd(), [] { return true; })) << "one thread at a time";
    pipe.Put('a');
    ASSERT_TRUE(WaitFor(seen, 1));
    pipe.Put('q');
    ASSERT_TRUE(WaitFor(seen, 2));
    pipe.Put('b');  // the thread has ended: nobody reads this
    ::usleep(20000);
    EXPECT_EQ(seen.load(), 2);
    watch.Stop();
    watch.Stop();  // twice is harmless
}

TEST(FdWatch, StopEndsAHandlerThatWaitsOnTheWakeDescriptor) {
    Pipe pipe;
    std::atomic<int> inHandler{0};
    FdWatch watch;
    ASSERT_TRUE(watch.Start(pipe.ReadFd(), [&] {
        ++inHandler;
        pollfd wake{watch.WakeFd(), POLLIN, 0};
        ::poll(&wake, 1, 60000);  // a caller that never finishes
        return true;
    }));
    pipe.Put('x');
    ASSERT_TRUE(WaitFor(inHandler, 1));
    const auto start = std::chrono::steady_clock::now();
    watch.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(watch.Running());
}

}  // namespace
}  // namespace qelta
