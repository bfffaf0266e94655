// SignalWatch - termination and hang-up signals as ordinary events.
//
// SIGTERM, SIGINT and SIGHUP are blocked in every thread (BlockSignals runs
// before the first thread starts, so all inherit the mask) and read from a
// signalfd by a thread of their own, which calls the handler in ordinary
// thread context. Nothing runs inside a signal handler.
#pragma once

#include <functional>

#include "platform/FdWatch.h"

namespace qelta {

class SignalWatch {
public:
    SignalWatch() = default;
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Blocks the watched signals in the calling thread. False with the last
    // error set on failure.
    static bool BlockSignals();
    // Restores the default mask (for a child process about to exec).
    static void UnblockSignals();

    // Reads the watched signals and calls `onSignal` with each number.
    bool Start(std::function<void(int signo)> onSignal);
    void Stop();

private:
    int signalFd_ = -1;
    FdWatch watch_;
};

}  // namespace qelta
