// QuickRemove - stop and remove qelta.service.
//
// Stopping is asked of the manager without waiting, then the state is
// polled every 250 ms, each change printed, until it is stopped or the
// time-out passes; either way the unit is disabled and deleted.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "service/KeyInput.h"
#include "service/ServiceConfig.h"
#include "service/ServiceConsole.h"
#include "service/ServiceManager.h"
#include "service/ServiceTexts.h"

namespace qelta {

namespace {

using namespace service_texts;

constexpr uint32_t kErrorServiceMissing = 1060;
constexpr uint32_t kStopPollMs = 250;
// Longer than the unit's TimeoutStopSec, after which the manager kills.
constexpr uint32_t kStopTimeoutSeconds = 75;

const char* StateText(UnitState s) {
    return s == UnitState::StopPending ? kStopPending : s == UnitState::Running ? kRunning : kStopped;
}

bool IsStopped(UnitState s) { return s == UnitState::Stopped || s == UnitState::Unknown; }

}  // namespace

int QuickRemove(bool quiet) {
    if (!quiet) {
        std::printf("%s", kRemoveConfirm);
        std::fflush(stdout);
        if (!WaitYesOrEscape()) return 0;
    }
    const std::string unitDir = UnitDirectory();
    if (::access(unitDir.c_str(), W_OK | X_OK) != 0) {
        std::printf(kOpenManagerError, ErrnoToError(errno));
        return 1;
    }
    const std::string unitPath = UnitPath();
    if (::access(unitPath.c_str(), F_OK) != 0) {
        std::printf(kFindError, kServiceName, kErrorServiceMissing);
        return 1;
    }

    UnitState state = UnitState::Stopped;
    uint32_t error = 0;
    if (!QueryUnitState(state, error)) {
        std::printf(kInterrogateError, error);
    } else if (!IsStopped(state)) {
        std::printf("%s", kStopping);
        std::fflush(stdout);
        // A stop that cannot be sent leaves the state to tell.
        RunSystemctl({"stop", "--no-block", kUnitFileName});
        Clock& clock = GetClock();
        const uint32_t start = clock.TickCount();
        bool printed = false;
        UnitState last = UnitState::Stopped;
        while (!IsStopped(state)) {
            if (!printed || state != last) {
                std::printf("%s", StateText(state));
                std::fflush(stdout);
                last = state;
                printed = true;
            }
            if (clock.TickCount() - start >= kStopTimeoutSeconds * 1000) {
                std::printf(kStopTimedOut, kStopTimeoutSeconds);
                break;
            }
            clock.SleepMs(kStopPollMs);
            if (!QueryUnitState(state, error)) state = UnitState::Stopped;
        }
        std::printf("%s", kStopped);
    }

    std::printf("%s", kRemoving);
    std::fflush(stdout);
    RunSystemctl({"disable", kUnitFileName});
    if (::unlink(unitPath.c_str()) != 0 && errno != ENOENT) {
        std::printf(kRemoveError, kServiceName, ErrnoToError(errno));
        return 1;
    }
    RunSystemctl({"daemon-reload"});
    return 0;
}

}  // namespace qelta
