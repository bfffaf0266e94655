// Shutdown - the orderly end of the server after its message loop.
//
// Listeners first, so no new session starts; then the event every worker
// watches; then open sessions are cut and the workers are given a bounded
// time to end. A thread that will not end is logged and reported, and the
// process then ends without running destructors under its feet.
#include <string>
#include <vector>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/Startup.h"
#include "core/StartupHooks.h"
#include "core/WorkerThreads.h"

namespace qelta {

namespace {

// Listener stop order; LDAP is stopped too, not left to the process's end.
constexpr ServerKind kStopOrder[] = {ServerKind::Finger, ServerKind::Admin,
                                     ServerKind::Password, ServerKind::Smtp,
                                     ServerKind::Pop3, ServerKind::Ldap};

void Call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

bool RunShutdown(const ShutdownBounds& bounds) {
    auto& h = Hooks();
    SetShuttingDown();
    Call(h.console.stop);
    for (ServerKind kind : kStopOrder) Call(h.servers[static_cast<size_t>(kind)].stop);
    ShutdownEvent().Set();
    Call(h.closeStatus);
    Call(h.closeSessions);
    PlaySoundEvent("QELTAShutdown");
    Call(h.unloadDialUp);

    bool allEnded = true;
    if (h.joinHousekeeper && !h.joinHousekeeper(bounds.housekeeperMs)) {
        LogPrintf(-1, "Housekeeper Thread not terminated OK!\n");
        allEnded = false;
    }
    // Children first: a worker waiting for a child ends once the child is gone.
    Call(h.killChildren);
    const std::vector<std::string> left = WaitForWorkerThreads(bounds.workersMs);
    for (const std::string& kind : left) {
        LogPrintf(-1, "%.50s Thread not terminated OK!\n", kind.c_str());
        allEnded = false;
    }
    return allEnded;
}

}  // namespace qelta
