// Clock - system and fake clocks, and the process clock switch.
//
// The system clock adds $QELTA_TIME_OFFSET seconds (read once, at first use)
// to wall time; the tick count and the waits are never shifted, since they
// only measure intervals. FakeClock never blocks: waits move its time.
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace qelta {
namespace {

// Converts between milliseconds since the epoch and calendar fields, and supplies the process
// clock in a real and a hand-moved form. Wall time is split by SplitMs into seconds and
// milliseconds, broken down by localtime_r or gmtime_r and copied into a LocalTime here; ToTm
// leads back for FromUtc, FromLocal and FormatLocalTime. GetClock prefers an installed test clock
// and otherwise returns one shared SystemClock. FakeClock keeps its time behind a mutex, and its
// sleeps and waits go through Advance.
LocalTime FromTm(const struct tm& tm, int ms) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = ms;
    t.weekday = tm.tm_wday;
    t.yearDay = tm.tm_yday;
    return t;
}

// Milliseconds have no place in struct tm, so callers add them back. The -1 lets mktime work out
// whether summer time applies.
struct tm ToTm(const LocalTime& t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return tm;
}

// Floor division so times before 1970 still get a millisecond in 0-999.
void SplitMs(int64_t wallMs, time_t& seconds, int& ms) {
    // Division truncates toward zero, so -1500 first gives -1 and -500; the correction makes that
    // -2 seconds and 500 ms, which add up to -1500 again.
    int64_t s = wallMs / 1000;
    int64_t rest = wallMs % 1000;
    if (rest < 0) {
        rest += 1000;
        --s;
    }
    seconds = static_cast<time_t>(s);
    ms = static_cast<int>(rest);
}

// The whole text must be one decimal number in range, else the offset is 0: "3600" shifts the
// clock an hour ahead, "3600s" not at all.
int64_t ReadOffsetSeconds() {
    const char* text = std::getenv("QELTA_TIME_OFFSET");
    if (text == nullptr || *text == '\0') return 0;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return 0;
    return value;
}

// CLOCK_MONOTONIC does not jump when the system time is set, so measured intervals stay right.
int64_t MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<Clock*> g_testClock{nullptr};

}  // namespace

Clock::~Clock() = default;

LocalTime Clock::ToLocal(int64_t wallMs) const {
    time_t seconds;
    int ms;
    SplitMs(wallMs, seconds, ms);
    struct tm tm {};
    // Fails when the year does not fit struct tm; ToUtc then meets the same limit and returns the
    // default LocalTime.
    if (localtime_r(&seconds, &tm) == nullptr) return ToUtc(wallMs);
    return FromTm(tm, ms);
}

LocalTime ToUtc(int64_t wallMs) {
    time_t seconds;
    int ms;
    SplitMs(wallMs, seconds, ms);
    struct tm tm {};
    if (gmtime_r(&seconds, &tm) == nullptr) return LocalTime{};
    return FromTm(tm, ms);
}

int64_t FromUtc(const LocalTime& t) {
    struct tm tm = ToTm(t);
    // timegm works in UTC, where there is no summer time.
    tm.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + t.millisecond;
}

int64_t FromLocal(const LocalTime& t) {
    struct tm tm = ToTm(t);
    return static_cast<int64_t>(mktime(&tm)) * 1000 + t.millisecond;
}

SystemClock::SystemClock(int64_t offsetSeconds) : offsetSeconds_(offsetSeconds) {}

int64_t SystemClock::NowMs() const {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + offsetSeconds_ * 1000;
}

uint32_t SystemClock::TickCount() const {
    // Truncation gives the 49.7-day wrap callers are written for.
    return static_cast<uint32_t>(MonotonicMs());
}

void SystemClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          uint32_t ms, const std::function<bool()>& pred) {
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

FakeClock::FakeClock(int64_t wallMs, uint32_t tick) : wallMs_(wallMs), tick_(tick) {}

int64_t FakeClock::NowMs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return wallMs_;
}

uint32_t FakeClock::TickCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return tick_;
}

void FakeClock::SleepMs(uint32_t ms) { Advance(ms); }

bool FakeClock::WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t ms,
                        const std::function<bool()>& pred) {
    // pred runs without mutex_ held, so it may itself ask this clock for the time. The caller's
    // lock is never released here, unlike in a real wait.
    if (pred && pred()) return true;
    Advance(ms);
    return pred ? pred() : false;
}

void FakeClock::Advance(int64_t ms) {
    std::lock_guard<std::mutex> guard(mutex_);
    wallMs_ += ms;
    // The tick count never goes back; going forward it wraps, so 4294967295 plus 2 becomes 1.
    if (ms > 0) tick_ += static_cast<uint32_t>(ms);
}

void FakeClock::SetNow(int64_t wallMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    wallMs_ = wallMs;
}

void FakeClock::SetTick(uint32_t tick) {
    std::lock_guard<std::mutex> guard(mutex_);
    tick_ = tick;
}

void FakeClock::UseSystemTimeZone(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    systemZone_ = on;
}

LocalTime FakeClock::ToLocal(int64_t wallMs) const {
    bool systemZone;
    {
        // Only the flag needs the lock; the conversion runs after it is released.
        std::lock_guard<std::mutex> guard(mutex_);
        systemZone = systemZone_;
    }
    return systemZone ? Clock::ToLocal(wallMs) : ToUtc(wallMs);
}

Clock& GetClock() {
    // Pairs with the release store in SetClockForTesting, so a thread that sees the pointer also
    // sees the clock behind it fully built.
    Clock* test = g_testClock.load(std::memory_order_acquire);
    if (test != nullptr) return *test;
    // Built at the first call that finds no test clock; later changes to the environment variable
    // have no effect.
    static SystemClock systemClock(ReadOffsetSeconds());
    return systemClock;
}

void SetClockForTesting(Clock* clock) { g_testClock.store(clock, std::memory_order_release); }

std::string FormatLocalTime(const LocalTime& t, const char* format) {
    struct tm tm = ToTm(t);
    // strftime prints these fields as given and does not derive them from the date, and ToTm
    // leaves them 0.
    tm.tm_wday = t.weekday;
    tm.tm_yday = t.yearDay;
    tm.tm_isdst = 0;
    char buffer[512];
    // Returns 0 when the text and its terminator do not fit, so overlong output becomes an empty
    // string and not a shortened one.
    const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace qelta
