// RegistryCleanup - the product's keys out of the registry file.
//
// The profile's key with everything under it, "Software\Hollin" when that
// leaves it empty, the Windows start and uninstall entries a file imported
// from Windows may still hold, and the service's parameters when the
// service they belong to was removed and serves this profile. Parents left
// without values or sub-keys go too; a file left with nothing is deleted
// (with its lock file), under the store's lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

namespace qelta {

// Changes tree; true when anything was removed.
bool RemoveProductKeys(RegistryTree& tree, const std::string& profile, bool serviceRemoved);

struct RegistryCleanup {
    bool ok = false;
    bool fileRemoved = false;
    uint32_t error = 0;
};

RegistryCleanup CleanRegistry(Registry& store, const std::string& profile, bool serviceRemoved);

}  // namespace qelta
