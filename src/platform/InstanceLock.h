// InstanceLock - one running server per registry profile.
//
// An exclusive flock on the profile's lock file in the runtime directory.
// The kernel drops the lock when the process dies, so a crashed server never
// keeps the next one out; the file itself may stay.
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

private:
    int fd_ = -1;
};

}  // namespace qelta
