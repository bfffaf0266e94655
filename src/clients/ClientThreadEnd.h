// ClientThreadEnd - how a provider client thread ends, on every path.
//
// The cycle counts its clients by WM_CLIENT_DONE: a thread that ends
// without posting it (an exception, an allocation failure under a memory
// limit) leaves the cycle waiting and every later cycle refused. So the
// post is made by a guard's destructor, the locks the thread holds are
// guards of their own, and an exception that ends the work is logged and
// alerted before the guard reports the end.
#pragma once

#include <functional>

namespace qelta {

class ClientThreadEnd {
public:
    // `onEnd` runs first (Pop3ClientStarted, say), then WM_CLIENT_DONE (0)
    // is posted.
    explicit ClientThreadEnd(std::function<void()> onEnd = {}) : onEnd_(std::move(onEnd)) {}
    ~ClientThreadEnd();
    ClientThreadEnd(const ClientThreadEnd&) = delete;
    ClientThreadEnd& operator=(const ClientThreadEnd&) = delete;

private:
    std::function<void()> onEnd_;
};

// Runs work; an exception that ends it is logged at level -1 with the
// thread's name and reported by `alert` (with its text), and `ended` (the
// thread's end line) is logged.
void RunClientWork(const char* name, const char* ended, const std::function<void()>& work,
                   const std::function<void(const char* what)>& alert);

// Tests only: the next client threads to start fail at once by an
// exception, as by an allocation failure, while holding their locks.
void FailClientThreadsForTesting(bool on);
// Called by a client's work where its locks are held.
void MaybeFailForTesting();

}  // namespace qelta
