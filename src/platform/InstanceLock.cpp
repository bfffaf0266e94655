// InstanceLock - flock on the profile's lock file.
#include "platform/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/ErrorCode.h"

namespace qelta {

// Holds an exclusive flock through an open descriptor, fd_, which is -1 while nothing is held.
// Acquire() stores the descriptor only once the lock is had, WriteNote() writes through it, and
// ProbeInstanceLock() tests the same file from outside with a shared lock.
InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& path, bool wait) {
    // flock belongs to the open file, so a second open of the same path would wait on our own
    // first lock.
    Release();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EWOULDBLOCK) {
            SetLastError(kErrorBusy);
        } else {
            SetLastErrorFromErrno();
        }
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool InstanceLock::WriteNote(const std::string& note) {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Truncating first keeps the tail of a longer old note from showing after a shorter one.
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size())) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

LockProbe ProbeInstanceLock(const std::string& path, std::string& note) {
    note.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file means that nobody has locked this path.
        if (errno == ENOENT) return LockProbe::Free;
        SetLastErrorFromErrno();
        return LockProbe::Failed;
    }
    // A shared lock that cannot be had means an exclusive holder; taken, it
    // is given back at once (it keeps nobody out for longer than this call).
    int r;
    do {
        r = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    const bool held = r != 0 && errno == EWOULDBLOCK;
    if (held) {
        // At most the first 1024 bytes of a note are returned.
        char buf[1024];
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        if (n > 0) note.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return held ? LockProbe::Held : LockProbe::Free;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace qelta
