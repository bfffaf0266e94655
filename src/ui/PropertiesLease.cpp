// PropertiesLease - the holder thread that keeps ConfigLock for the console.
#include "ui/PropertiesLease.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"
#include "platform/Clock.h"
#include "ui/ConsoleApi.h"
#include "ui/ConsoleSessions.h"

namespace qelta {

namespace {

constexpr uint32_t kDefaultLeaseSeconds = 300;
constexpr uint32_t kMaxLeaseSeconds = 3600;
// As long as the administration server waits for ConfigLock at its LOGIN.
constexpr uint32_t kLockWaitMs = 1000;
constexpr uint32_t kCheckMs = 100;

struct Task {
    const std::function<void()>* work = nullptr;
    bool done = false;
    bool ran = false;
};

struct Lease {
    std::mutex mutex;
    std::condition_variable wake;   // tasks or a close for the holder
    std::condition_variable done;   // a task finished, or the holder ended
    bool active = false;            // a holder thread runs (or is starting)
    bool closing = false;
    std::string token;
    std::string user;
    int64_t sinceMs = 0;
    uint32_t lastRenew = 0;
    std::deque<Task*> tasks;
};

Lease& TheLease() {
    static Lease lease;
    return lease;
}

// Runs on the holder thread from the moment ConfigLock is taken.
void HoldLease(Lease& l, std::string token) {
    Clock& clock = GetClock();
    std::unique_lock<std::mutex> lock(l.mutex);
    for (;;) {
        clock.WaitFor(l.wake, lock, kCheckMs, [&] { return !l.tasks.empty() || l.closing; });
        while (!l.tasks.empty()) {
            Task* t = l.tasks.front();
            l.tasks.pop_front();
            lock.unlock();
            (*t->work)();
            lock.lock();
            t->ran = true;
            t->done = true;
            l.lastRenew = clock.TickCount();
            l.done.notify_all();
        }
        const bool expired = clock.TickCount() - l.lastRenew > LeaseMs();
        if (l.closing || expired || ShutdownEvent().IsSet() || !Sessions().Alive(token, SessionIdleMs())) {
            if (expired && !l.closing) LogPrintf(2, "Properties lease of %.100s ran out\n", l.user.c_str());
            break;
        }
    }
    for (Task* t : l.tasks) t->done = true;
    l.tasks.clear();
    LogPrintf(2, "Properties closed by %.100s (console)\n", l.user.c_str());
    l.active = false;
    l.closing = false;
    l.token.clear();
    l.user.clear();
    ConfigLock().unlock();
    l.done.notify_all();
}

}  // namespace

uint32_t LeaseMs() {
    uint32_t seconds = GetSettings()->ConsoleLeaseSeconds;
    if (seconds == 0 || seconds > kMaxLeaseSeconds) seconds = kDefaultLeaseSeconds;
    return seconds * 1000u;
}

LeaseState PropertiesState(const std::string& token) {
    Lease& l = TheLease();
    std::lock_guard<std::mutex> lock(l.mutex);
    LeaseState s;
    s.held = l.active;
    s.mine = l.active && !token.empty() && l.token == token;
    s.user = l.user;
    s.sinceMs = l.sinceMs;
    s.seconds = LeaseMs() / 1000;
    return s;
}

std::string PropertiesUser() {
    Lease& l = TheLease();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.active ? l.user : std::string();
}

LeaseOpen OpenProperties(const std::string& token, const std::string& user, LeaseState& state) {
    Lease& l = TheLease();
    {
        std::unique_lock<std::mutex> lock(l.mutex);
        // A holder on its way out is waited for, so closing and opening
        // again at once works.
        l.done.wait(lock, [&] { return !l.active || !l.closing; });
        if (l.active) {
            if (l.token == token) l.lastRenew = GetClock().TickCount();
            state = {true, l.token == token, l.user, l.sinceMs, LeaseMs() / 1000};
            return l.token == token ? LeaseOpen::Ok : LeaseOpen::HeldByConsole;
        }
        l.active = true;
        l.closing = false;
        l.token = token;
        l.user = user;
        l.sinceMs = GetClock().NowMs();
        l.lastRenew = GetClock().TickCount();
    }
    auto taken = std::make_shared<std::promise<bool>>();
    std::future<bool> result = taken->get_future();
    const bool started = StartWorkerThread("Properties", [taken, token] {
        Lease& lease = TheLease();
        if (!TakeConfigLockWithin(kLockWaitMs)) {
            {
                std::lock_guard<std::mutex> lock(lease.mutex);
                lease.active = false;
                lease.token.clear();
                lease.user.clear();
            }
            lease.done.notify_all();
            taken->set_value(false);
            return;
        }
        taken->set_value(true);
        HoldLease(lease, token);
    });
    if (!started || !result.get()) {
        if (!started) {
            std::lock_guard<std::mutex> lock(l.mutex);
            l.active = false;
            l.token.clear();
            l.user.clear();
        }
        state = PropertiesState(token);
        return LeaseOpen::Busy;
    }
    LogPrintf(2, "Properties opened by %.100s (console)\n", user.c_str());
    state = PropertiesState(token);
    return LeaseOpen::Ok;
}

bool RenewProperties(const std::string& token) {
    Lease& l = TheLease();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.active || l.closing || token.empty() || l.token != token) return false;
    l.lastRenew = GetClock().TickCount();
    return true;
}

void CloseProperties(const std::string& token) {
    Lease& l = TheLease();
    std::unique_lock<std::mutex> lock(l.mutex);
    if (!l.active || token.empty() || l.token != token) return;
    l.closing = true;
    l.wake.notify_all();
    l.done.wait(lock, [&] { return !l.active; });
}

bool RunUnderProperties(const std::string& token, const std::function<void()>& work) {
    Lease& l = TheLease();
    Task task;
    task.work = &work;
    std::unique_lock<std::mutex> lock(l.mutex);
    if (!l.active || l.closing || token.empty() || l.token != token) return false;
    l.tasks.push_back(&task);
    l.wake.notify_all();
    l.done.wait(lock, [&] { return task.done; });
    return task.ran;
}

}  // namespace qelta
