// Locks - creation of the process-wide locks and events.
//
// Each object is allocated once and deliberately never freed: threads that
// outlive main() (a worker the shutdown gave up on) must still find them.
#include "core/Locks.h"

#include "platform/Clock.h"

namespace qelta {

Event::Event(Kind kind, bool initiallySet) : kind_(kind), set_(initiallySet) {}

void Event::Set() {
  {
    // The flag changes under the mutex so that a waiter cannot miss it between testing set_ and
    // going to sleep. Notifying after the release lets the woken thread take the mutex at once.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  if (kind_ == Kind::ManualReset) {
    cv_.notify_all();
  } else {
    // With no thread waiting, set_ stays true and the next Wait consumes it; several Set calls
    // before that still release just one waiter.
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool got;
  if (ms == kInfinite) {
    // The predicate is tested again after each wake-up, so a spurious one does not end the wait.
    cv_.wait(lock, [this] { return set_; });
    got = true;
  } else if (set_ || ms == 0) {
    // A wait of 0 ms is a plain poll and never reaches the Clock.
    got = set_;
  } else {
    got = GetClock().WaitFor(cv_, lock, ms, [this] { return set_; });
  }
  // Clearing happens under the same mutex hold as the test, so two waiters cannot both consume one
  // Set.
  if (got && kind_ == Kind::AutoReset) set_ = false;
  return got;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

namespace {

std::atomic<bool> gShuttingDown{false};

}  // namespace

// A function-local static is initialised exactly once even when several threads make the first
// call together, and holding just a pointer means no destructor runs at exit.
#define QELTA_LOCK(name)                                  \
  std::recursive_mutex& name() {                          \
    static std::recursive_mutex* m = new std::recursive_mutex; \
    return *m;                                            \
  }
QELTA_LOCK(LogLock)
QELTA_LOCK(MailLogLock)
QELTA_LOCK(ConfigLock)
QELTA_LOCK(ForwardLock)
QELTA_LOCK(UserDataLock)
QELTA_LOCK(ConnCountLock)
QELTA_LOCK(StoreLock)
QELTA_LOCK(Pop3ClientBusy)
QELTA_LOCK(SmtpClientBusy)
QELTA_LOCK(SmtpQueueLock)
QELTA_LOCK(StateLock)
#undef QELTA_LOCK

Event& ShutdownEvent() {
  static Event* e = new Event(Event::Kind::ManualReset);
  return *e;
}

Event& Pop3ClientStarted() {
  static Event* e = new Event(Event::Kind::AutoReset);
  return *e;
}

Event& SmtpArrivalEvent() {
  static Event* e = new Event(Event::Kind::ManualReset);
  return *e;
}

void CreateLocks() {
  LogLock();
  MailLogLock();
  ConfigLock();
  ForwardLock();
  UserDataLock();
  ConnCountLock();
  StoreLock();
  Pop3ClientBusy();
  SmtpClientBusy();
  SmtpQueueLock();
  StateLock();
  ShutdownEvent();
  Pop3ClientStarted();
  SmtpArrivalEvent();
}

bool TakeConfigLockWithin(uint32_t ms) {
  Clock& clock = GetClock();
  const uint32_t start = clock.TickCount();
  for (;;) {
    // The flag and the event are set separately, so either one ends the wait.
    if (ShuttingDown() || ShutdownEvent().IsSet()) return false;
    if (ConfigLock().try_lock()) {
      // Shutdown may have begun between the check above and the moment the lock was taken, so the
      // flag is read again and the lock given back.
      if (!ShuttingDown()) return true;
      ConfigLock().unlock();
      return false;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (clock.TickCount() - start >= ms) return false;
    clock.SleepMs(10);
  }
}

// Acquire pairs with the release in SetShuttingDown: a thread that sees true also sees what the
// setting thread wrote before it.
bool ShuttingDown() { return gShuttingDown.load(std::memory_order_acquire); }

void SetShuttingDown() { gShuttingDown.store(true, std::memory_order_release); }

void ResetShutdownStateForTesting() {
  gShuttingDown.store(false, std::memory_order_release);
  ShutdownEvent().Reset();
}

// The lock is tried before the time is checked, so ms = 0 still makes one attempt. A thread that
// already holds the lock succeeds at once and must unlock once more.
bool LockWithin(std::recursive_mutex& lock, uint32_t ms, uint32_t pollMs) {
  Clock& clock = GetClock();
  const uint32_t start = clock.TickCount();
  for (;;) {
    if (lock.try_lock()) return true;
    if (clock.TickCount() - start >= ms) return false;
    clock.SleepMs(pollMs);
  }
}

}  // namespace qelta
