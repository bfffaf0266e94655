// SignalWatch - signalfd reader thread.
#include "platform/SignalWatch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/ErrorCode.h"

namespace qelta {

namespace {

sigset_t WatchedSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

SignalWatch::~SignalWatch() { Stop(); }

bool SignalWatch::BlockSignals() {
    const sigset_t set = WatchedSet();
    const int r = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (r != 0) {
        SetLastError(ErrnoToError(r));
        return false;
    }
    return true;
}

void SignalWatch::UnblockSignals() {
    const sigset_t set = WatchedSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool SignalWatch::Start(std::function<void(int signo)> onSignal) {
    if (thread_.joinable()) return false;
    const sigset_t set = WatchedSet();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        Stop();
        return false;
    }
    thread_ = std::thread([this, onSignal = std::move(onSignal)] {
        for (;;) {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            signalfd_siginfo info;
            const ssize_t n = ::read(signalFd_, &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info) && onSignal) {
                onSignal(static_cast<int>(info.ssi_signo));
            }
        }
    });
    return true;
}

void SignalWatch::Stop() {
    if (wakeFds_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] ssize_t r = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (signalFd_ >= 0) ::close(signalFd_);
    signalFd_ = -1;
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace qelta
