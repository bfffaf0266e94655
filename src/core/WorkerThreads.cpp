// WorkerThreads - the table of running workers.
#include "core/WorkerThreads.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/Log.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

// Counts running workers by keeping one map entry for each, keyed by a rising id.
// StartWorkerThread adds the entry, the detached thread removes it through Finish once its body
// has ended, and WaitForWorkerThreads waits on cv until the map is empty or the time is up. One
// mutex guards the map and the counter.
struct Table {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<uint64_t, std::string> running;
    uint64_t next = 1;
};

// Never destroyed: a worker may end after main() returns.
Table& Workers() {
    static Table* t = new Table;
    return *t;
}

void Finish(uint64_t id) {
    Table& t = Workers();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.running.erase(id);
    t.cv.notify_all();
}

}  // namespace

bool StartWorkerThread(std::string kind, std::function<void()> body) {
    Table& t = Workers();
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        id = t.next++;
        // Entered before the thread exists: a short body could otherwise reach Finish first, and
        // its entry would then stay for good.
        t.running.emplace(id, kind);
    }
    try {
        std::thread([id, kind, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                LogPrintf(-1, "Thread %.50s ended by exception - %.200s\n", kind.c_str(), e.what());
            } catch (...) {
                LogPrintf(-1, "Thread %.50s ended by exception\n", kind.c_str());
            }
            Finish(id);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread exists to call Finish, so the entry is taken out here; a later wait would
        // otherwise run its full time.
        Finish(id);
        SetLastError(ErrnoToError(e.code().value()));
        return false;
    }
    return true;
}

size_t RunningWorkerThreads() {
    Table& t = Workers();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.running.size();
}

std::vector<std::string> WaitForWorkerThreads(uint32_t ms) {
    Table& t = Workers();
    std::unique_lock<std::mutex> lock(t.mutex);
    GetClock().WaitFor(t.cv, lock, ms, [&] { return t.running.empty(); });
    std::vector<std::string> left;
    // One name per thread: two workers of a kind give it twice.
    for (const auto& [id, kind] : t.running) left.push_back(kind);
    return left;
}

}  // namespace qelta
