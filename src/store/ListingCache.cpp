// ListingCache - unique ids of message files already read, per mailbox.
#include "store/ListingCache.h"

#include <sys/stat.h>

#include <mutex>

namespace qelta {

namespace {

// About 64 bytes an entry: a few MB at most.
constexpr size_t kMaxEntries = 200000;

// entries is the sum of the sizes of all maps in boxes; every change to either is made under mutex
// and must keep them equal.
struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, MailboxIds> boxes;
    size_t entries = 0;
};

Cache& GetCache() {
    static Cache* cache = new Cache;  // outlives sessions still ending at exit
    return *cache;
}

}  // namespace

// Moves the ids out and drops the mailbox's slot, so a second call returns nothing until
// KeepListingCache puts ids back. RemoveMailbox calls it just to discard them.
MailboxIds TakeListingCache(const std::string& dir) {
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.boxes.find(dir);
    if (it == c.boxes.end()) return {};
    MailboxIds ids = std::move(it->second);
    c.entries -= ids.size();
    c.boxes.erase(it);
    return ids;
}

void KeepListingCache(const std::string& dir, MailboxIds ids) {
    if (ids.size() > kMaxEntries) return;
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    // With 150000 entries held, 60000 more would pass the bound, so everything is dropped and
    // entries ends at 60000.
    if (c.entries + ids.size() > kMaxEntries) {
        c.boxes.clear();
        c.entries = 0;
    }
    c.entries += ids.size();
    MailboxIds& slot = c.boxes[dir];
    // A slot already filled for dir is replaced, so its old size comes off the total; a new slot
    // takes off 0.
    c.entries -= slot.size();
    slot = std::move(ids);
}

void ForgetListedFile(const std::string& dir, const std::string& path) {
    struct stat st {};
    // The inode is read from the file itself, so this must run before the unlink.
    if (::stat(path.c_str(), &st) != 0) return;
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.boxes.find(dir);
    // erase returns 1 or 0, so entries drops only when the inode was held.
    if (it != c.boxes.end()) c.entries -= it->second.erase(static_cast<uint64_t>(st.st_ino));
}

void ClearListingCacheForTesting() {
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.boxes.clear();
    c.entries = 0;
}

}  // namespace qelta
