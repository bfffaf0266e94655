// SignalWatch - signalfd reader thread.
#include "platform/SignalWatch.h"

#include <csignal>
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
    if (signalFd_ >= 0) return false;
    const sigset_t set = WatchedSet();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    const bool started = watch_.Start(signalFd_, [this, onSignal = std::move(onSignal)] {
        signalfd_siginfo info;
        const ssize_t n = ::read(signalFd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info) && onSignal) {
            onSignal(static_cast<int>(info.ssi_signo));
        }
        return true;
    });
    if (!started) Stop();
    return started;
}

void SignalWatch::Stop() {
    watch_.Stop();
    if (signalFd_ >= 0) ::close(signalFd_);
    signalFd_ = -1;
}

}  // namespace qelta
