// QueueStep - see QueueStep.h.
#include "housekeeping/QueueStep.h"

#include <fcntl.h>
#include <stdio.h>

#include <exception>
#include <mutex>
#include <set>
#include <vector>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "housekeeping/HousekeepingTexts.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueNames.h"
#include "store/MessageFile.h"

namespace qelta {

using namespace hk_text;

// Moves prefix_ and work_ into the step but keeps processingLine_ as a bare pointer, so that text
// has to outlive the step.
QueueStep::QueueStep(std::string prefix, const char* processingLine, Work work)
    : prefix_(std::move(prefix)), processingLine_(processingLine), work_(std::move(work)) {}

bool QueueStep::Run() {
    std::string path, name;
    const uint32_t now = GetClock().TickCount();
    {
        // The lock covers the listing and the choice of a file, and ends with this block, so work_
        // runs without this hold on StoreLock.
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string dir = HouseKeeperDir();
        if (dir.empty()) return false;
        std::set<std::string> present;
        // The loop goes on after a file is chosen, because present must hold each listed file
        // name; stopping early would make the clean-up below drop the failure counts of files
        // later in the listing.
        for (const DirEntry& e : ListFiles(dir, prefix_ + "*.TMP")) {
            if (e.isDir) continue;
            present.insert(e.name);
            if (!path.empty()) continue;
            auto it = attempts_.find(e.name);
            // Unsigned subtraction stays right when the tick count wraps. After one failure the
            // file waits 5000 ms, after two 10000 ms.
            if (it != attempts_.end() &&
                now - it->second.lastTick < kQueueRetryMs * static_cast<uint32_t>(it->second.failures))
                continue;
            path = JoinPath(dir, e.name);
            name = e.name;
        }
        // Forget files that are gone (done by hand, or a name reused later).
        for (auto it = attempts_.begin(); it != attempts_.end();)
            it = present.count(it->first) ? std::next(it) : attempts_.erase(it);
    }
    if (path.empty()) return false;
    LogPrintf(3, processingLine_, name.c_str());
    // Starting as Failed means that an exception from work_ is counted like a returned failure.
    QueueResult result = QueueResult::Failed;
    try {
        result = work_(path);
    } catch (const std::exception& e) {
        // Counted as a failure of this file; the thread and its queues go on.
        LogPrintf(-1, hk_text::kQueueFileException, path.c_str(), e.what());
    }
    // Later passes both tests: the file keeps whatever count it had and can be chosen again in the
    // next call.
    if (result == QueueResult::Done) {
        attempts_.erase(name);
        return true;
    }
    if (result == QueueResult::Failed) Failed(path, name);
    return false;
}

// Takes the tick after the work has ended, so the wait does not include the time the work took.
void QueueStep::Failed(const std::string& path, const std::string& name) {
    Attempts& a = attempts_[name];
    ++a.failures;
    a.lastTick = GetClock().TickCount();
    LogPrintf(0, hk_text::kQueueFileFailed, path.c_str(), a.failures);
    if (a.failures < kMaxQueueAttempts) return;
    // Copied because erase destroys the entry that a refers to, and the alert below still needs
    // the number.
    const int failures = a.failures;
    // Erased before the move, so a file that cannot be moved starts again with no count and no
    // wait.
    attempts_.erase(name);
    const std::string aside = PutQueueFileAside(path);
    if (aside.empty()) {
        LogPrintf(-1, hk_text::kQueueFileAsideFailed, path.c_str(), LastErrorText().c_str());
        return;
    }
    LogPrintf(-1, hk_text::kQueueFileAside, path.c_str(), aside.c_str());
    AdminAlert(false, hk_text::kStrHousekeeperProblem, hk_text::kStrQueueFileAside, path.c_str(), failures,
               aside.c_str());
}

// Tries the lock before looking at the time, so even ms = 0 gets one attempt. On true the caller
// holds ConfigLock and must unlock it.
bool TakeConfigLockWithin(uint32_t ms) {
    const uint32_t start = GetClock().TickCount();
    for (;;) {
        if (ConfigLock().try_lock()) return true;
        // At shutdown the work waits in its file for the next start.
        if (GetClock().TickCount() - start >= ms || ShutdownEvent().IsSet()) return false;
        GetClock().SleepMs(50);
    }
}

std::string PutQueueFileAside(const std::string& path) {
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string dir = DirName(path);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // The leading "A" also takes the file out of the step's own pattern: AMD12.TMP does not match
    // MD*.TMP.
    const std::string target = JoinPath(dir, "A" + name);
    // No-replace, so an earlier file put aside under the same name stays.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        FsyncDirectoryOf(target);
        return target;
    }
    if (errno != EEXIST) {
        SetLastErrorFromErrno();
        return std::string();
    }
    // The free name is built from "A" and the first two characters, so MD12.TMP gives the stem
    // AMD; min covers names shorter than two.
    std::string stem = "A" + name.substr(0, std::min<size_t>(2, name.size()));
    std::string other = RenameToFreeName(path, stem);
    if (!other.empty()) FsyncDirectoryOf(other);
    return other;
}

}  // namespace qelta
