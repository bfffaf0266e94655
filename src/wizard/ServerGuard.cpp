// ServerGuard - instance lock and control socket of a profile.
#include "wizard/ServerGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ControlChannel.h"
#include "platform/RuntimeDir.h"

namespace qelta {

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
    return !ControlServerListening(ControlSocketPath(dir, profile));
}

}  // namespace qelta
