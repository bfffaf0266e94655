// TimeChangeWatch - timerfd reader thread.
#include "platform/TimeChangeWatch.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/ErrorCode.h"

namespace qelta {

namespace {

// An absolute expiry the clock will not reach (year 2286): the timer exists
// only to be cancelled, and arming it needs no reading of the clock.
constexpr time_t kFarFuture = 9999999999;

}  // namespace

TimeChangeWatch::~TimeChangeWatch() { Stop(); }

bool TimeChangeWatch::Arm() {
    itimerspec expiry{};
    expiry.it_value.tv_sec = kFarFuture;
    return ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry,
                             nullptr) == 0;
}

bool TimeChangeWatch::Start(std::function<void()> onChange) {
    if (thread_.joinable()) return false;
    timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timerFd_ < 0 || !Arm() || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        Stop();
        return false;
    }
    thread_ = std::thread([this, onChange = std::move(onChange)] {
        for (;;) {
            pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            uint64_t expirations;
            const ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
            if (n < 0 && errno == ECANCELED) {
                if (!Arm()) return;
                if (onChange) onChange();
            }
        }
    });
    return true;
}

void TimeChangeWatch::Stop() {
    if (wakeFds_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] ssize_t r = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (timerFd_ >= 0) ::close(timerFd_);
    timerFd_ = -1;
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace qelta
