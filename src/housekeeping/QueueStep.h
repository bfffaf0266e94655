// QueueStep - the pick-up of one housekeeper queue kind ("MD", "AR", ...).
//
// Each call takes at most one file of its kind from <base>/HouseKeeper, in
// listing order, and hands its path to the kind's work function. A file
// whose work fails is skipped for a while, so one bad file never holds up
// the rest of its queue; after kMaxQueueAttempts failures it is put aside
// under its name with "A" in front (MD12.TMP becomes AMD12.TMP), logged and
// alerted. A file left for a passing reason (a busy ConfigLock) is neither
// counted nor skipped. Only the housekeeper thread calls a step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace qelta {

enum class QueueResult {
    Done,     // carried out; the work function disposed of the file
    Later,    // left in place for a passing reason: try again next pass
    Failed,   // could not be processed: counted, skipped for a while
};

inline constexpr int kMaxQueueAttempts = 3;
// A failed file is tried again after this many ms times its failures.
inline constexpr uint32_t kQueueRetryMs = 5000;

class QueueStep {
public:
    using Work = std::function<QueueResult(const std::string& path)>;
    // prefix: the kind's two letters; processingLine: its level-3 log format
    // (one %s: the file name).
    QueueStep(std::string prefix, const char* processingLine, Work work);

    // True when a file was carried out.
    bool Run();

private:
    struct Attempts {
        int failures = 0;
        uint32_t lastTick = 0;
    };
    void Failed(const std::string& path, const std::string& name);

    std::string prefix_;
    const char* processingLine_;
    Work work_;
    std::map<std::string, Attempts> attempts_;
};

// Takes ConfigLock within ms on the Clock; false when it stayed busy or
// shutdown began (the step then leaves its file for a later pass).
bool TakeConfigLockWithin(uint32_t ms);

// Puts a queue file aside under "A" + its name (a free variant when that
// exists); "" with the last error set when it could not be moved.
std::string PutQueueFileAside(const std::string& path);

}  // namespace qelta
