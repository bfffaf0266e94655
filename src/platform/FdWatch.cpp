// FdWatch - poll loop with a wake pipe.
#include "platform/FdWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrorCode.h"

namespace qelta {

// Runs one thread that sleeps in poll() on the caller's descriptor and on a pipe of its own.
// Start() makes the pipe before the thread that polls it. Stop() writes a byte to end the wait,
// joins, and only then closes the pipe.
FdWatch::~FdWatch() { Stop(); }

bool FdWatch::Start(int fd, std::function<bool()> onReadable) {
    // A thread that ended by itself is still joinable, so Stop() must come before another Start().
    if (thread_.joinable() || fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    thread_ = std::thread([this, fd, onReadable = std::move(onReadable)] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested first, so a stop wins over readable data.
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLNVAL) return;  // closed under us: nothing more to serve
            if (fds[0].revents != 0 && !onReadable()) return;
        }
    });
    return true;
}

void FdWatch::Stop() {
    if (wakeFds_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] ssize_t r = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace qelta
