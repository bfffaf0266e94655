// FdWatch - a thread that serves one descriptor until it is stopped.
//
// The thread waits with poll() on the descriptor and on a wake pipe, so
// Stop() never depends on how close() or shutdown() treat the descriptor
// (a listening Unix socket, a signalfd, a timerfd). A handler that waits on
// something itself can poll WakeFd() too, so Stop() also ends that wait.
#pragma once

#include <functional>
#include <thread>

namespace qelta {

class FdWatch {
public:
    FdWatch() = default;
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    // Starts the thread, which calls onReadable each time fd is readable
    // (or in error) until onReadable returns false or Stop() is called.
    // fd stays the caller's. False with the last error set on failure.
    bool Start(int fd, std::function<bool()> onReadable);
    // Wakes the thread and joins it; safe when not started.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Readable from the moment Stop() is called; -1 before Start().
    int WakeFd() const { return wakeFds_[0]; }

private:
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace qelta
