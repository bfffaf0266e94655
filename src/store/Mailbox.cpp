// Mailbox - mailbox directories, lock files, listings and removal.
#include "store/Mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Counters.h"
#include "store/ListingCache.h"
#include "store/ListingIndex.h"
#include "store/RecordFile.h"
#include "store/StoreNames.h"
#include "store/StoreNotify.h"
#include "store/StoreTexts.h"
#include "store/UserState.h"

namespace qelta {

namespace {

// Ids read from message files in one listing before the index is written anew.
constexpr size_t kIndexAfterReads = 256;

std::string BaseDir() { return GetSettings()->BasePath; }

// A kept path is reused only while the base directory is the one it was
// made under (the setting can change between loads).
bool UnderBase(const std::string& path, const std::string& base) {
    return !path.empty() && DirName(path) == DirName(JoinPath(base, "x"));
}

// Makes dir (mode 0700) and its empty marker file; truncate empties a
// marker that is already there (the queue's, once per run).
bool MakeStoreDirectory(const std::string& dir, bool truncate = false) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorDirectory);
        return false;
    }
    const std::string marker = JoinPath(dir, kMailboxMarkerName);
    const int fd = ::open(marker.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_EXCL), 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// The directory for name in base: an existing spelling that differs only in
// case (made by hand, or copied from a case-insensitive system) is used.
std::string DirectoryFor(const std::string& base, const std::string& name) {
    const std::string found = FindFileNoCase(base, name);
    return JoinPath(base, found.empty() ? name : found);
}

// The lock file of a user: an existing one in any spelling (one mailbox is
// one lock however its id is written), else the stored id's spelling.
std::string LockPath(std::string_view userId) {
    const std::string base = BaseDir();
    const std::string name = std::string(userId) + kLockSuffix;
    const std::string found = FindFileNoCase(base, name);
    return JoinPath(base, found.empty() ? name : found);
}

// The mailbox directory when it exists, without making it.
std::string ExistingMailbox(const UserRecord& user) {
    if (!IsValidUserId(user.UserId)) return "";
    const std::string base = BaseDir();
    std::string kept = KeptMailboxPath(user.UserId);
    if (UnderBase(kept, base)) return kept;
    const std::string dir = DirectoryFor(base, user.UserId);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

size_t CountMessages(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : ListFiles(dir, kMessagePattern)) n += e.isDir ? 0 : 1;
    return n;
}

// The unique id in the first 4 bytes of a message file of the open
// directory dfd; 0 when it cannot be read.
uint32_t ReadUniqueId(int dfd, const std::string& name) {
    UniqueFd fd(::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    uint8_t b[4];
    if (!fd.Valid() || ::pread(fd.Get(), b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        return 0;
    }
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The message pattern "I*.TMP" without case, as fnmatch would take it but
// without its locale conversions, which were a good part of a large listing.
bool IsMessageName(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 5 && (name[0] == 'I' || name[0] == 'i') && ::strcasecmp(name + n - 4, ".TMP") == 0;
}

void NotifyLock(const std::string& userId, bool locked) {
    const auto hooks = CurrentStoreNotifications();
    if (hooks->userLockChanged) hooks->userLockChanged(userId, locked);
}

// Guarded by StoreLock.
std::string g_outQueueDir;

// The locks this server holds, by id without case, with the file each was
// made as. Lock files are made only here (ClearStaleLocks removes any left
// at start), so this knows every spelling in use and a login need not search
// the base directory for one; with many users, logins at once spent most of
// their time in that search.
struct HeldLocks {
    std::mutex mutex;
    std::map<std::string, std::string> paths;
};

HeldLocks& Held() {
    static HeldLocks* held = new HeldLocks;  // outlives sessions ending at exit
    return *held;
}

std::string LockKey(std::string_view userId) {
    std::string key(userId);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

std::string ExistingMailboxPath(const UserRecord& user) { return ExistingMailbox(user); }

std::string MakeMailbox(const UserRecord& user) {
    if (user.UserId.empty()) {
        LogPrintf(-1, "%s", store_text::kMakeMailboxNullUser);
        SetLastError(kErrorInvalidParameter);
        return "";
    }
    if (!IsValidUserId(user.UserId)) {
        LogPrintf(-1, store_text::kMakeMailboxFailed, user.UserId.c_str(),
                  ErrorText(kErrorInvalidName).c_str());
        SetLastError(kErrorInvalidName);
        return "";
    }
    const std::string base = BaseDir();
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        std::string kept = KeptMailboxPath(user.UserId);
        if (UnderBase(kept, base)) return kept;
    }
    // A new mailbox means a search of the whole base directory for another
    // spelling; made under StoreLock it held up every other login and
    // delivery in turn. Only this user's own sessions look for this name.
    const std::string dir = DirectoryFor(base, user.UserId);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    std::string kept = KeptMailboxPath(user.UserId);
    if (UnderBase(kept, base)) return kept;
    if (!MakeStoreDirectory(dir)) {
        const uint32_t err = GetLastError();
        LogPrintf(-1, store_text::kMakeMailboxFailed, user.UserId.c_str(), ErrorText(err).c_str());
        SetLastError(err);
        return "";
    }
    SetKeptMailboxPath(user.UserId, dir);
    return dir;
}

std::string OutQueueDir() {
    const std::string base = BaseDir();
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (UnderBase(g_outQueueDir, base)) return g_outQueueDir;
    const std::string dir = DirectoryFor(base, kOutQueueDirName);
    if (!MakeStoreDirectory(dir, true)) return "";
    g_outQueueDir = dir;
    return dir;
}

void ResetMailboxCacheForTesting() {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    g_outQueueDir.clear();
}

bool LockMailbox(const UserRecord& user) {
    if (!IsValidUserId(user.UserId)) return false;
    bool locked = false;
    const std::string key = LockKey(user.UserId);
    const std::string path = JoinPath(BaseDir(), user.UserId + kLockSuffix);
    {
        // Claimed before the file is made, so another spelling of the same
        // id cannot lock the mailbox meanwhile.
        HeldLocks& held = Held();
        std::lock_guard<std::mutex> guard(held.mutex);
        if (!held.paths.emplace(key, path).second) {
            SetLastError(kErrorFileExists);
            return false;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.Valid()) {
            char text[160];
            const int n = std::snprintf(text, sizeof text, store_text::kMailboxLocked,
                                        user.UserId.c_str());
            // The text is for people; the file's existence is the lock.
            if (n > 0 && ::write(fd.Get(), text, static_cast<size_t>(n)) < 0) {
                SetLastErrorFromErrno();
            }
            locked = true;
        } else {
            // Already there is the normal "locked" answer; any other failure
            // reads as locked too, so nobody works on an unguarded mailbox.
            SetLastErrorFromErrno();
        }
    }
    if (!locked) {
        HeldLocks& held = Held();
        std::lock_guard<std::mutex> guard(held.mutex);
        held.paths.erase(key);
        return false;
    }
    NotifyLock(user.UserId, true);
    return true;
}

void UnlockMailbox(const UserRecord& user) {
    if (!IsValidUserId(user.UserId)) return;
    const std::string key = LockKey(user.UserId);
    HeldLocks& held = Held();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(held.mutex);
        auto it = held.paths.find(key);
        if (it != held.paths.end()) path = it->second;
    }
    // A lock this server did not make is looked for in any spelling.
    const bool ours = !path.empty();
    if (!ours) path = LockPath(user.UserId);
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        ::unlink(path.c_str());
    }
    // Released only once the file is gone, so a new lock never meets it.
    if (ours) {
        std::lock_guard<std::mutex> guard(held.mutex);
        held.paths.erase(key);
    }
    NotifyLock(user.UserId, false);
}

bool IsMailboxLocked(std::string_view userId) {
    if (!IsValidUserId(userId)) return false;
    // Only a look: files appear and disappear whole, so no StoreLock.
    UniqueFd fd(::open(LockPath(userId).c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid();
}

void ClearStaleLocks() {
    const std::string base = BaseDir();
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    for (const auto& e : ListFiles(base, "*.lck")) {
        if (!e.isDir) ::unlink(JoinPath(base, e.name).c_str());
    }
    // A crash while a message was written leaves its partial file; nothing
    // lists those, so they would only take up space.
    const std::string partial = std::string(kPartialPrefix) + "*.TMP";
    for (const auto& d : ListFiles(base, "*")) {
        if (!d.isDir) continue;
        const std::string dir = JoinPath(base, d.name);
        for (const auto& e : ListFiles(dir, partial)) {
            if (!e.isDir) ::unlink(JoinPath(dir, e.name).c_str());
        }
    }
    // An SMTP transaction cut off by a crash leaves its "T" file in the
    // queue. It was never acknowledged, so the client sends it again; kept,
    // it would never be sent nor removed.
    const std::string queue = OutQueueDir();
    for (const auto& e : ListFiles(queue, "T*.TMP")) {
        if (!e.isDir) ::unlink(JoinPath(queue, e.name).c_str());
    }
}

size_t ListMessages(const UserRecord& user, std::vector<MessageEntry>& out) {
    out.clear();
    const std::string dir = MakeMailbox(user);
    if (dir.empty()) return 0;
    // Listed without StoreLock: message files appear only by rename, whole,
    // and leave only by their reader, the session that holds this mailbox's
    // lock; a file arriving meanwhile waits for the next call. So a large
    // mailbox holds up no delivery to anyone else.
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.Valid()) {
        SetLastErrorFromErrno();
        return 0;
    }
    // The ids already read for this mailbox are reused while the file is
    // the same; what is read now replaces them, so removed files drop out.
    MailboxIds known = TakeListingCache(dir);
    // After a start (or once the memory cache let it go) the index on disk
    // stands in, so a large mailbox is not opened file by file.
    if (known.empty()) known = LoadListingIndex(dir);
    size_t readFromFiles = 0;
    MailboxIds seen;
    seen.reserve(known.size());
    std::vector<std::pair<int64_t, MessageEntry>> found;  // with full-precision time
    {
        const int listFd = ::dup(dfd.Get());
        DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (d == nullptr) {
            SetLastErrorFromErrno();
            if (listFd >= 0) ::close(listFd);
            KeepListingCache(dir, std::move(known));
            return 0;
        }
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_type == DT_DIR) continue;
            if (!IsMessageName(e->d_name)) continue;
            struct stat st {};
            if (::fstatat(dfd.Get(), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
            const int64_t changeNs =
                static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            MessageEntry m;
            m.name = e->d_name;
            const auto hit = known.find(st.st_ino);
            if (hit != known.end() && hit->second.changeNs == changeNs &&
                hit->second.size == size) {
                m.uniqueId = hit->second.uniqueId;
            } else {
                m.uniqueId = ReadUniqueId(dfd.Get(), m.name);
                ++readFromFiles;
            }
            // An unreadable id is not kept: the next listing tries again.
            if (m.uniqueId != 0 || size < 4) {
                seen.emplace(st.st_ino, CachedUniqueId{changeNs, size, m.uniqueId});
            }
            const int64_t mtimeNs =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            m.timeMs = mtimeNs / 1000000;
            m.size = size >= 4 ? static_cast<uint32_t>(size - 4) : 0;
            found.emplace_back(mtimeNs, std::move(m));
        }
        ::closedir(d);
    }
    // Worth a write only when the next cold listing would open many files.
    if (readFromFiles >= kIndexAfterReads) SaveListingIndex(dir, seen);
    KeepListingCache(dir, std::move(seen));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.name < b.second.name;
    });
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out.size();
}

int32_t RecountUserWaiting(const UserRecord& user) {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    // Counting is no use of the mailbox: one that does not exist holds none.
    const std::string dir = ExistingMailbox(user);
    const auto n = static_cast<int32_t>(dir.empty() ? 0 : CountMessages(dir));
    std::lock_guard<std::recursive_mutex> state(StateLock());
    SetWaitingCount(user.UserId, n);
    return n;
}

bool RemoveMailbox(const UserRecord& user) {
    if (!LockMailbox(user)) return false;
    bool ok = true;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        const std::string dir = ExistingMailbox(user);
        if (!dir.empty()) {
            for (const auto& e : ListFiles(dir, "*")) {
                if (::unlink(JoinPath(dir, e.name).c_str()) != 0) {
                    ok = false;
                    continue;
                }
                if (e.name[0] == 'I' || e.name[0] == 'i') ModifyIncomingCount(user.UserId, -1);
            }
            if (::rmdir(dir.c_str()) != 0) {
                SetLastErrorFromErrno();
                ok = false;
            }
        }
        // A mailbox made again here starts with no ids known.
        if (!dir.empty()) TakeListingCache(dir);
        SetKeptMailboxPath(user.UserId, "");
    }
    UnlockMailbox(user);
    return ok;
}

}  // namespace qelta
