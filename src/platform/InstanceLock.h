// InstanceLock - one running server per registry profile and per base
// directory.
//
// An exclusive flock on a lock file: the profile's in the runtime directory,
// and one inside the base directory that the server holds for its whole
// life. The kernel drops the lock when the process dies, so a crashed server
// never keeps the next one out; the file itself may stay. The holder may
// write a short note into its file (its pid and where it can be reached) for
// whoever finds the lock taken.
#pragma once

#include <string>

namespace qelta {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Opens (creating, mode 0600) and locks `path`; with `wait` it blocks
    // until the lock is free. False with the last error set on failure
    // (kErrorBusy when not waiting and another holder has it).
    bool Acquire(const std::string& path, bool wait = true);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // Replaces the file's contents with note (the lock must be held).
    bool WriteNote(const std::string& note);

private:
    int fd_ = -1;
};

enum class LockProbe {
    Free,     // nobody holds it (or the file does not exist)
    Held,     // another process holds it; note is its holder's note
    Failed,   // the file cannot be opened (last error set)
};

// Whether someone holds the lock on `path`, without taking it for long.
LockProbe ProbeInstanceLock(const std::string& path, std::string& note);

}  // namespace qelta
