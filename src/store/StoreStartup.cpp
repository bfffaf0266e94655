// StoreStartup - the store's start-up slots (see StoreStartup.h).
#include "store/StoreStartup.h"

#include <unistd.h>

#include <cstdio>

#include "core/Log.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MappingFile.h"
#include "store/NamingBatch.h"
#include "store/StoreTexts.h"
#include "store/UserFile.h"
#include "store/UserList.h"

namespace qelta {

namespace {

// The password every fresh installation starts with.
constexpr char kBuiltInAdminPassword[] = "trove";

}  // namespace

bool WarnBuiltInAdminPassword() {
    bool warned = false;
    for (const UserRecord& u : GetUsers()->Records()) {
        if (!u.Administrator || u.Password != kBuiltInAdminPassword) continue;
        LogPrintf(-1, store_text::kBuiltInPassword, u.UserId.c_str());
        if (::isatty(STDERR_FILENO)) {
            std::fprintf(stderr, "qelta: ");
            std::fprintf(stderr, store_text::kBuiltInPassword, u.UserId.c_str());
        }
        warned = true;
    }
    return warned;
}

void InstallStoreHooks() {
    StartupHooks& hooks = Hooks();
    // A file that could not be used is kept aside and logged by the loaders;
    // the server runs on with what they could read.
    hooks.loadUsers = [] {
        LoadUsers();
        WarnBuiltInAdminPassword();
    };
    hooks.loadMappings = [] { LoadMappings(); };
    hooks.countMessages = [] { RecountAll(); };
    hooks.clearStaleLocks = [] {
        ClearStaleLocks();
        // Copies of a message another run could not name are named now.
        if (NameReadyCopies(GetSettings()->BasePath) > 0) RecountAll();
    };
    hooks.messageCounts = [] {
        return MessageCounts{static_cast<uint32_t>(IncomingCount()),
                             static_cast<uint32_t>(OutgoingCount())};
    };
}

}  // namespace qelta
