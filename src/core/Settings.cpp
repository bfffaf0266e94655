// Settings - the shared snapshot, the registry profile and the store in use.
//
// Readers take the current snapshot without a lock; a writer publishes a new
// one. Before anything is published the snapshot holds the defaults, so a
// log call during start-up already sees a valid record.
#include "core/Settings.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/SettingsKeys.h"
#include "platform/Registry.h"

namespace qelta {

namespace {

constexpr std::string_view kRootPrefix = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\";
constexpr std::string_view kDefaultProfile = "QELTA";
constexpr size_t kMaxProfileLength = 50;

std::atomic<std::shared_ptr<const ServerSettings>>& Snapshot() {
    static std::atomic<std::shared_ptr<const ServerSettings>> snapshot{
        std::make_shared<const ServerSettings>(DefaultSettings())};
    return snapshot;
}

std::mutex& ProfileMutex() {
    static std::mutex m;
    return m;
}

std::string& ProfileName() {
    static std::string name{kDefaultProfile};
    return name;
}

std::mutex& StoreMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<Registry>& Store() {
    static std::unique_ptr<Registry> store;
    return store;
}

bool ValidProfileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxProfileLength || name[0] == '.') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

namespace settings_keys {

std::string SubKey(std::string_view name) {
    std::string key = RegistryRootKey();
    key += '\\';
    key += name;
    return key;
}

std::string ConnectionKey(uint32_t index) {
    return index == 0 ? SubKey("Ras") : SubKey("Ras\\Conn" + std::to_string(index));
}

std::string MailServerKey(uint32_t index) {
    return index == 0 ? SubKey("MailServer") : SubKey("MailServer\\Conn" + std::to_string(index));
}

}  // namespace settings_keys

uint32_t ConnectionUseCount(const ServerSettings& s, uint32_t index) {
    if (index >= ConnectionCount()) return 0;
    uint32_t count = 0;
    for (const MailServerConfig& m : s.MailServers) {
        if (m.UseConnections & (1u << index)) ++count;
    }
    return count;
}

ServerSettings DefaultSettings() {
    ServerSettings s;
    ReadSettings(RegistryTree{}, s);
    return s;
}

bool LoadSettings(ServerSettings& out) { return LoadSettings(ProfileRegistry(), out); }

bool SaveSettings(const ServerSettings& s) {
    // The published snapshot is what the change was made from.
    return SaveSettingsChanges(ProfileRegistry(), *GetSettings(), s);
}

bool LoadSettings(const Registry& store, ServerSettings& out) {
    RegistryTree tree;
    bool ok = store.Load(tree);
    if (!ok) tree.Clear();
    ReadSettings(tree, out);
    return ok;
}

bool SaveSettings(Registry& store, const ServerSettings& s) {
    // One transaction: a crash or a failed write leaves the old file whole.
    return store.Update([&s](RegistryTree& tree) {
        WriteSettings(s, tree);
        return true;
    });
}

namespace {

bool SameValue(const RegValue& a, const RegValue& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case RegType::Dword:
            return a.dword == b.dword;
        case RegType::Sz:
            return a.text == b.text;
        case RegType::MultiSz:
            return a.strings == b.strings;
        case RegType::Binary:
            return a.bytes == b.bytes;
    }
    return false;
}

void PutValue(RegistryTree& tree, const std::string& key, const RegValue& v) {
    switch (v.type) {
        case RegType::Dword:
            tree.SetDword(key, v.name, v.dword);
            break;
        case RegType::Sz:
            tree.SetString(key, v.name, v.text);
            break;
        case RegType::MultiSz:
            tree.SetMultiSz(key, v.name, v.strings);
            break;
        case RegType::Binary:
            tree.SetBinary(key, v.name, v.bytes);
            break;
    }
}

// key and every key below it, parents first.
void CollectKeys(const RegistryTree& tree, const std::string& key, std::vector<std::string>& out) {
    if (!tree.KeyExists(key)) return;
    out.push_back(key);
    for (const std::string& sub : tree.SubKeys(key)) CollectKeys(tree, key + "\\" + sub, out);
}

// Values of layouts older than the one the server writes.
bool HasOlderLayout(const RegistryTree& t) {
    const std::string root = RegistryRootKey();
    for (const char* name : {"AllowedIpAddress", "ModifyLocalDomainHeaders", "CreateSummaryLogs"}) {
        if (t.GetValue(root, name) != nullptr) return true;
    }
    if (t.GetValue(root + "\\Schedule", "Manual") != nullptr) return true;
    std::vector<std::string> keys;
    CollectKeys(t, root, keys);
    for (const std::string& key : keys) {
        for (const char* name : {"UsePrimary", "Interval", "UseConnection", "SmtpServer", "SmtpPort"}) {
            if (t.GetValue(key, name) != nullptr) return true;
        }
    }
    return false;
}

}  // namespace

void ApplySettingsChanges(const RegistryTree& before, const RegistryTree& after,
                          RegistryTree& file) {
    const std::string root = RegistryRootKey();
    std::vector<std::string> keys;
    CollectKeys(after, root, keys);
    for (const std::string& key : keys) {
        file.CreateKey(key);
        for (const std::string& name : after.ValueNames(key)) {
            const RegValue* now = after.GetValue(key, name);
            const RegValue* was = before.GetValue(key, name);
            if (now != nullptr && (was == nullptr || !SameValue(*was, *now))) PutValue(file, key, *now);
        }
    }
    keys.clear();
    CollectKeys(before, root, keys);
    for (const std::string& key : keys) {
        if (!after.KeyExists(key)) {
            file.DeleteKey(key);
            continue;
        }
        for (const std::string& name : before.ValueNames(key)) {
            if (after.GetValue(key, name) == nullptr) file.DeleteValue(key, name);
        }
    }
}

bool SaveSettingsChanges(Registry& store, const ServerSettings& before,
                         const ServerSettings& after) {
    RegistryTree was;
    RegistryTree now;
    WriteSettings(before, was);
    WriteSettings(after, now);
    return store.Update([&](RegistryTree& file) {
        ApplySettingsChanges(was, now, file);
        // A file still in an older layout (a wizard's, a hand-written one)
        // is converted whole once, from what it holds now.
        if (HasOlderLayout(file)) {
            ServerSettings merged;
            ReadSettings(file, merged);
            WriteSettings(merged, file);
        }
        return true;
    });
}

namespace {

std::atomic<uint64_t>& Generation() {
    static std::atomic<uint64_t> generation{0};
    return generation;
}

}  // namespace

// The shared snapshot's load takes a lock; with a thousand sessions at once
// they spun on it. Each thread keeps the snapshot it last took and takes the
// shared one again only after a publication.
std::shared_ptr<const ServerSettings> GetSettings() {
    thread_local uint64_t keptGeneration = UINT64_MAX;
    thread_local std::shared_ptr<const ServerSettings> kept;
    const uint64_t now = Generation().load(std::memory_order_acquire);
    if (now != keptGeneration || !kept) {
        kept = Snapshot().load();
        keptGeneration = now;
    }
    return kept;
}

uint64_t SettingsGeneration() { return Generation().load(std::memory_order_acquire); }

void PublishSettings(std::shared_ptr<const ServerSettings> s) {
    if (!s) return;
    Snapshot().store(std::move(s));
    // After the store: whoever sees the new number finds the new snapshot.
    Generation().fetch_add(1, std::memory_order_release);
}

bool SetRegistryProfile(std::string_view profileName) {
    if (!profileName.empty() && !ValidProfileName(profileName)) return false;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    ProfileName() = profileName.empty() ? std::string(kDefaultProfile) : std::string(profileName);
    return true;
}

std::string RegistryProfile() {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    return ProfileName();
}

std::string RegistryRootKey() {
    std::string root{kRootPrefix};
    root += RegistryProfile();
    return root;
}

Registry& ProfileRegistry() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!Store()) Store() = std::make_unique<Registry>(DefaultRegistryPath());
    return *Store();
}

void SetRegistryPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    Store() = std::make_unique<Registry>(path.empty() ? DefaultRegistryPath() : path);
}

namespace {
std::atomic<SettingsNoteSink> noteSink{nullptr};
}  // namespace

void SetSettingsNoteSink(SettingsNoteSink sink) { noteSink.store(sink); }

void SettingsNote(const char* format, ...) {
    const SettingsNoteSink sink = noteSink.load();
    if (!sink) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sink(text);
}

std::string LocalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace qelta
