// TimeChangeWatch - notice when the system's wall clock is set.
//
// A timerfd on CLOCK_REALTIME armed far in the future with
// TFD_TIMER_CANCEL_ON_SET is cancelled by the kernel whenever the clock is
// set (by hand, by NTP stepping it, on resume); a thread of its own reads
// that and calls the handler, then arms the timer again.
#pragma once

#include <functional>

#include "platform/FdWatch.h"

namespace qelta {

class TimeChangeWatch {
public:
    TimeChangeWatch() = default;
    ~TimeChangeWatch();
    TimeChangeWatch(const TimeChangeWatch&) = delete;
    TimeChangeWatch& operator=(const TimeChangeWatch&) = delete;

    // False with the last error set when the timer cannot be made.
    bool Start(std::function<void()> onChange);
    void Stop();

private:
    bool Arm();

    int timerFd_ = -1;
    FdWatch watch_;
};

}  // namespace qelta
