// StoreStartup - the store's start-up slots (see StoreStartup.h).
#include "store/StoreStartup.h"

#include "core/StartupHooks.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MappingFile.h"
#include "store/UserFile.h"

namespace qelta {

void InstallStoreHooks() {
    StartupHooks& hooks = Hooks();
    // A file that could not be used is kept aside and logged by the loaders;
    // the server runs on with what they could read.
    hooks.loadUsers = [] { LoadUsers(); };
    hooks.loadMappings = [] { LoadMappings(); };
    hooks.countMessages = [] { RecountAll(); };
    hooks.clearStaleLocks = [] { ClearStaleLocks(); };
    hooks.messageCounts = [] {
        return MessageCounts{static_cast<uint32_t>(IncomingCount()),
                             static_cast<uint32_t>(OutgoingCount())};
    };
}

}  // namespace qelta
