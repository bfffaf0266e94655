// HousekeepingStartup - see HousekeepingStartup.h.
#include "housekeeping/HousekeepingStartup.h"

#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/Housekeeper.h"
#include "housekeeping/ListStartup.h"
#include "housekeeping/SummaryLog.h"
#include "router/QueueNames.h"
#include "router/RouterHooks.h"

namespace qelta {

// Must run before the hooks are used, as it only stores functions: the summary path is worked out
// and the thread started when start-up calls them. The router hooks are copied, changed and set
// back as a whole, which keeps entries made earlier by others.
void InstallHousekeeping() {
    StartupHooks& hooks = Hooks();
    hooks.setSummaryLogPath = [] { SetSummaryLogPath(QueueBaseDir()); };
    hooks.startHousekeeper = [] { StartHousekeeper(); };
    hooks.joinHousekeeper = [](uint32_t ms) { return JoinHousekeeper(ms); };

    // Added to whatever other subsystems have installed.
    RouterHooks router = *GetRouterHooks();
    router.mailerDaemon = true;
    InstallLists(router);
    router.autoresponder = HandleAutoresponder;
    router.summaryEvent = [](int code, std::string_view name, uint64_t size) {
        LogUsage(code, name, size);
    };
    SetRouterHooks(std::move(router));
}

}  // namespace qelta
