// Locks - the process-wide locks and events shared by every subsystem.
//
// Every lock is a recursive mutex (a thread may take a lock it already holds,
// as the server's code expects); every event is a manual- or auto-reset event.
// All of them are created by CreateLocks() before the first thread starts and
// are never destroyed, so a worker that is still running while the process
// ends never touches a dead object.
//
// Lock order, when more than one is held: ConfigLock, ParseLock, ListLock,
// StoreLock, then one of ForwardLock, StateLock or UserDataLock. LogLock and
// MailLogLock are taken last and alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qelta {

// Wait time meaning "no limit".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A signalled/non-signalled flag threads can wait on. A manual-reset event
// stays set until Reset(); an auto-reset event releases one waiter and
// clears itself.
class Event {
 public:
  enum class Kind { ManualReset, AutoReset };

  explicit Event(Kind kind, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was (or became) set within ms; an auto-reset event
  // is cleared by the waiter that sees it. Timed waits go through the Clock.
  bool Wait(uint32_t ms = kInfinite);
  // Current state, without consuming an auto-reset event.
  bool IsSet() const;

 private:
  const Kind kind_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

// Takes a plain (non-timed) lock within ms, trying again every pollMs on
// the Clock; true when it is held. For the locks a caller must not wait on
// for ever (a sending client can hold SmtpQueueLock for long).
bool LockWithin(std::recursive_mutex& lock, uint32_t ms, uint32_t pollMs = 10);

// Creates every lock and event below; start-up calls it before any thread.
// Calling the accessors first is also safe (each is created on first use).
void CreateLocks();

// Locks.
std::recursive_mutex& LogLock();        // main, error and trace logs
std::recursive_mutex& MailLogLock();    // MAIL.LOG and its rotation
std::recursive_mutex& ConfigLock();     // configuration, users, mappings, lists changes
std::recursive_mutex& ForwardLock();    // SMTP forwarding table
std::recursive_mutex& UserDataLock();   // autoresponse logs, users' directory data
std::recursive_mutex& ConnCountLock();  // local/remote connection counts
std::recursive_mutex& StoreLock();      // creating/moving/deleting message, queue, lock files
std::recursive_mutex& Pop3ClientBusy(); // held by the one running POP3 client
std::recursive_mutex& SmtpClientBusy(); // held by the one running SMTP client
std::recursive_mutex& SmtpQueueLock();  // the outgoing queue
std::recursive_mutex& StateLock();      // counts, schedule, status history, POLLTIME.DAT

// Events.
Event& ShutdownEvent();       // manual reset: set once when shutdown begins
Event& Pop3ClientStarted();   // auto reset: POP3 client has taken Pop3ClientBusy
Event& SmtpArrivalEvent();    // manual reset: a session arrived over the dial-up link

// Takes ConfigLock within ms (polling on the Clock); false when it stayed
// busy or shutdown began meanwhile, so a waiting change is never made after
// its caller can no longer be told. The caller unlocks it when true.
bool TakeConfigLockWithin(uint32_t ms);

// Set when shutdown begins; once set no server thread is started any more.
bool ShuttingDown();
void SetShuttingDown();
// Tests only: clears the flag and ShutdownEvent so a test can shut down twice.
void ResetShutdownStateForTesting();

}  // namespace qelta
