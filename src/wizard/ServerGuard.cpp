// ServerGuard - instance lock and control socket of a profile.
#include "wizard/ServerGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/RuntimeDir.h"

namespace qelta {

namespace {

bool Connects(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

ServerGuard::~ServerGuard() {
    if (fd_ >= 0) ::close(fd_);
}

bool ServerGuard::Take(const std::string& profile) {
    const std::string dir = RuntimeDirectory();
    if (fd_ < 0) {
        // No lock file: no server of this profile has ever started here.
        fd_ = ::open(InstanceLockPath(dir, profile).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
    }
    return !Connects(ControlSocketPath(dir, profile));
}

}  // namespace qelta
