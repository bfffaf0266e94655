// ClientThreadEnd - the end report of a provider client thread.
#include "clients/ClientThreadEnd.h"

#include <atomic>
#include <exception>
#include <new>

#include "core/Log.h"
#include "core/MainWindow.h"

namespace qelta {

namespace {
std::atomic<bool> g_failForTesting{false};
constexpr char kEndedByException[] = "%.30s ended by exception - %.200s\n";
}  // namespace

ClientThreadEnd::~ClientThreadEnd() {
    if (onEnd_) onEnd_();
    PostMainWindow(WM_CLIENT_DONE, 0);
}

void RunClientWork(const char* name, const char* ended, const std::function<void()>& work,
                   const std::function<void(const char* what)>& alert) {
    const char* what = nullptr;
    std::string text;
    try {
        work();
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown exception";
    }
    // The locks the work took are released by now.
    what = text.c_str();
    LogPrintf(-1, kEndedByException, name, what);
    try {
        if (alert) alert(what);
    } catch (...) {
        // Out of memory again: the log line has said it.
    }
    LogPrintf(1, "%s", ended);
}

void FailClientThreadsForTesting(bool on) { g_failForTesting = on; }

void MaybeFailForTesting() {
    if (g_failForTesting) throw std::bad_alloc();
}

}  // namespace qelta
