// TimeChangeWatch - timerfd reader thread.
#include "platform/TimeChangeWatch.h"

#include <cerrno>
#include <cstdint>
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
    if (timerFd_ >= 0) return false;
    timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timerFd_ < 0 || !Arm()) {
        SetLastErrorFromErrno();
        Stop();
        return false;
    }
    const bool started = watch_.Start(timerFd_, [this, onChange = std::move(onChange)] {
        uint64_t expirations;
        const ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
        if (n < 0 && errno == ECANCELED) {
            if (!Arm()) return false;
            if (onChange) onChange();
        }
        return true;
    });
    if (!started) Stop();
    return started;
}

void TimeChangeWatch::Stop() {
    watch_.Stop();
    if (timerFd_ >= 0) ::close(timerFd_);
    timerFd_ = -1;
}

}  // namespace qelta
