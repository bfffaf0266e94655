// StartupHooks - the one table of plug-in points.
#include "core/StartupHooks.h"

namespace qelta {

StartupHooks& Hooks() {
    // Never destroyed: a worker still running at exit may read a slot.
    static StartupHooks* hooks = new StartupHooks;
    return *hooks;
}

void RegisterServerStarter(ServerKind kind, std::function<void()> start,
                           std::function<void()> stop) {
    auto& slot = Hooks().servers[static_cast<size_t>(kind)];
    slot.start = std::move(start);
    slot.stop = std::move(stop);
}

void ResetHooksForTesting() { Hooks() = StartupHooks{}; }

}  // namespace qelta
