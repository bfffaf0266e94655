// RegistryCleanup - which keys and values go, and the file when empty.
#include "uninstall/RegistryCleanup.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr char kHollin[] = "HKEY_LOCAL_MACHINE\\Software\\Hollin";
constexpr char kRunServices[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr char kUninstallKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QELTA";
constexpr char kServiceKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QELTA";
constexpr char kProductName[] = "QELTA";

std::string Parent(const std::string& key) {
    const size_t slash = key.rfind('\\');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Parents of a removed key that hold nothing any more.
void PruneParents(RegistryTree& tree, const std::string& key) {
    for (std::string p = Parent(key); !p.empty(); p = Parent(p)) {
        if (!tree.KeyExists(p) || !tree.SubKeys(p).empty() || !tree.ValueNames(p).empty()) break;
        tree.DeleteKey(p);
    }
}

bool RemoveKey(RegistryTree& tree, const std::string& key) {
    if (!tree.DeleteKey(key)) return false;
    PruneParents(tree, key);
    return true;
}

// The profile the service's server runs with: its "/REG:" word, or QELTA.
bool ServiceServesProfile(const RegistryTree& tree, const std::string& profile) {
    std::string params;
    if (!tree.GetString(std::string(kServiceKey) + "\\Parameters", "ProgramParams", params)) return true;
    std::string served = kProductName;
    for (const std::string& word : SplitCommandLine(params)) {
        if (word.size() > 5 && strncasecmp(word.c_str(), "/REG:", 5) == 0) served = word.substr(5);
    }
    return strcasecmp(served.c_str(), profile.c_str()) == 0;
}

}  // namespace

bool RemoveProductKeys(RegistryTree& tree, const std::string& profile, bool serviceRemoved) {
    bool any = false;
    // With its sub-keys; Hollin too when this leaves it empty.
    any |= RemoveKey(tree, std::string(kHollin) + "\\" + profile);
    if (tree.DeleteValue(kRunServices, kProductName)) {
        any = true;
        if (tree.ValueNames(kRunServices).empty() && tree.SubKeys(kRunServices).empty()) {
            RemoveKey(tree, kRunServices);
        }
    }
    any |= RemoveKey(tree, kUninstallKey);
    if (serviceRemoved && tree.KeyExists(kServiceKey) && ServiceServesProfile(tree, profile)) {
        any |= RemoveKey(tree, kServiceKey);
    }
    return any;
}

RegistryCleanup CleanRegistry(Registry& store, const std::string& profile, bool serviceRemoved) {
    RegistryCleanup r;
    // No file: nothing to clean, and no lock file or directory to leave behind.
    if (::access(store.Path().c_str(), F_OK) != 0 && errno == ENOENT) {
        r.ok = true;
        return r;
    }
    r.ok = store.UpdateOrRemove(
        [&](RegistryTree& tree) {
            RemoveProductKeys(tree, profile, serviceRemoved);
            return true;
        },
        r.fileRemoved);
    if (!r.ok) r.error = GetLastError();
    return r;
}

}  // namespace qelta
