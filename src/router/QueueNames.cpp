// QueueNames - paths of the queue directories under the base directory.
//
// The base directory is read from the current settings each time, so a
// republished BasePath takes effect for the next file.
#include "router/QueueNames.h"

#include "core/Settings.h"
#include "platform/FileSystem.h"

namespace qelta {

std::string QueueBaseDir() {
    auto settings = GetSettings();
    return settings->BasePath.empty() ? std::string(".") : settings->BasePath;
}

std::string HouseKeeperDir() {
    const std::string base = QueueBaseDir();
    // A directory an administrator made by hand in another case is used as it is.
    std::string existing = FindFileNoCase(base, kHouseKeeperDir);
    std::string dir = JoinPath(base, existing.empty() ? std::string(kHouseKeeperDir) : existing);
    if (!MakeDirectories(dir)) return std::string();
    return dir;
}

std::string BaseDirFile(const char* name) { return JoinPath(QueueBaseDir(), name); }

}  // namespace qelta
