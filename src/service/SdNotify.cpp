// SdNotify - one datagram per report.
#include "service/SdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/ErrorCode.h"

namespace qelta {

// Finds the manager's socket address in the environment and sends state text there through a
// socket opened for that one call, so nothing is kept between reports.
std::string NotifySocketPath() {
    const char* p = std::getenv("NOTIFY_SOCKET");
    return p != nullptr ? std::string(p) : std::string();
}

bool SendNotify(const std::string& path, std::string_view state) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // An abstract name includes every byte the length covers, so trailing zeros would address
    // another socket; "@abc" gives the offset plus 4.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    const ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), len);
    // Saved before close, which may change errno.
    if (n < 0) SetLastErrorFromErrno();
    ::close(fd);
    return n == static_cast<ssize_t>(state.size());
}

}  // namespace qelta
