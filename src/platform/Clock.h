// Clock - the one source of time for the whole server.
//
// Wall time, local time, a 32-bit tick count that wraps like GetTickCount,
// sleeps and timed waits all go through a Clock so that tests can swap in a
// FakeClock and move time by hand. The process clock is the system clock
// shifted by $QELTA_TIME_OFFSET seconds (read once), so whole-program tests
// can run "days later" without touching the machine's time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qelta {

struct LocalTime {
    int year = 1970;
    int month = 1;        // 1-12
    int day = 1;          // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;      // 0 = Sunday
    int yearDay = 0;      // 0-365
};

class Clock {
public:
    virtual ~Clock();

    // Wall time, milliseconds since the Unix epoch.
    virtual int64_t NowMs() const = 0;
    // The wall time in the local time zone.
    virtual LocalTime ToLocal(int64_t wallMs) const;
    LocalTime Local() const { return ToLocal(NowMs()); }
    // Milliseconds, 32-bit, wraps like GetTickCount; only differences mean anything.
    virtual uint32_t TickCount() const = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // Timed wait on a condition variable (lock held by the caller); returns
    // pred() at the end, like std::condition_variable::wait_for with a predicate.
    virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         uint32_t ms, const std::function<bool()>& pred) = 0;
};

// The real clock: system time plus a fixed offset in seconds.
class SystemClock : public Clock {
public:
    explicit SystemClock(int64_t offsetSeconds = 0);
    int64_t NowMs() const override;
    uint32_t TickCount() const override;
    void SleepMs(uint32_t ms) override;
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint32_t ms, const std::function<bool()>& pred) override;
    int64_t OffsetSeconds() const { return offsetSeconds_; }

private:
    int64_t offsetSeconds_;
};

// A clock that moves only when told to. SleepMs and WaitFor do not block:
// they advance time by the wait (WaitFor returns early when pred() holds),
// so code driven by timers runs through its schedule at once.
class FakeClock : public Clock {
public:
    explicit FakeClock(int64_t wallMs = 0, uint32_t tick = 0);
    int64_t NowMs() const override;
    uint32_t TickCount() const override;
    void SleepMs(uint32_t ms) override;
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint32_t ms, const std::function<bool()>& pred) override;
    // Moves wall time and tick count forward together (negative moves wall time back).
    void Advance(int64_t ms);
    // Sets wall time only; the tick count keeps running from where it was.
    void SetNow(int64_t wallMs);
    void SetTick(uint32_t tick);
    // Local time is computed in UTC unless this is set, so tests do not
    // depend on the machine's time zone.
    void UseSystemTimeZone(bool on);
    LocalTime ToLocal(int64_t wallMs) const override;

private:
    mutable std::mutex mutex_;
    int64_t wallMs_;
    uint32_t tick_;
    bool systemZone_ = false;
};

// strftime of calendar fields (at most 511 characters of output).
std::string FormatLocalTime(const LocalTime& t, const char* format);

// Breaks wall time into calendar fields in UTC (no time zone involved).
LocalTime ToUtc(int64_t wallMs);
// Inverse of ToUtc for the date and time fields (weekday/yearDay ignored).
int64_t FromUtc(const LocalTime& t);
// Inverse of Clock::ToLocal in the system time zone (mktime).
int64_t FromLocal(const LocalTime& t);

// The process clock; the system clock with $QELTA_TIME_OFFSET unless a test
// has installed another one.
Clock& GetClock();
// Installs a clock for tests; nullptr restores the system clock. The caller
// keeps ownership and must keep it alive while installed.
void SetClockForTesting(Clock* clock);

}  // namespace qelta
