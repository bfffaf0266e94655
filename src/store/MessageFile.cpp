// MessageFile - partial files, no-replace commits, delivery and disposal.
#include "store/MessageFile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/NamingBatch.h"
#include "store/RecordFile.h"
#include "store/StoreTexts.h"
#include "store/UniqueId.h"
#include "store/UserState.h"

namespace qelta {

namespace {

// Listed names are "<prefix><hex>.TMP". The short names, 1 to FFFF, are the
// ones every mailbox has always had; a directory whose short names of a
// prefix are all in use gets longer ones (10000 up), which every reader
// still lists by its pattern.
constexpr uint32_t kShortNames = 0xFFFF;
// Names tried in sequence from the cursor before the directory is read.
constexpr uint32_t kQuickTries = 64;
// Long names given before the short ones are looked at again.
constexpr uint32_t kLongRun = 1024;

// Where the search for a free name of one prefix in one directory starts:
// just past the last name given, so names go out in sequence and a mailbox
// holding thousands of messages is not searched through for every new one.
// When the names near the cursor are taken, one reading of the directory
// gives every free short name at once, kept for the next messages. Each
// cursor has its own lock, so names in different mailboxes are given at
// the same time; StoreLock is not needed for naming.
struct NameCursor {
    std::mutex mutex;
    uint32_t next = 0;
    std::vector<uint32_t> free;   // short names free at the last reading, untried
    uint32_t longGiven = 0;       // long names given since the last reading
};
// Guarded by g_cursorsMutex; the cursors themselves by their own locks.
std::mutex g_cursorsMutex;
std::unordered_map<std::string, NameCursor> g_cursors;
// Seeds a new cursor from the clock, and from the last name given after that.
std::atomic<uint32_t> g_nextName{0};

// Renames from to to unless to exists. false with errno EEXIST when taken.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails the same way when
    // the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w < 0) {
                SetLastErrorFromErrno();
            } else {
                SetLastError(kErrorDiskFull);
            }
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteMessage(const std::string& path, uint32_t uniqueId, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    const uint8_t id[4] = {static_cast<uint8_t>(uniqueId), static_cast<uint8_t>(uniqueId >> 8),
                           static_cast<uint8_t>(uniqueId >> 16),
                           static_cast<uint8_t>(uniqueId >> 24)};
    return WriteAll(fd.Get(), id, sizeof id) && WriteAll(fd.Get(), text.data(), text.size()) &&
           FsyncFile(fd.Get()) && fd.Close();
}

}  // namespace

NewMessageFile::~NewMessageFile() { Discard(); }

NewMessageFile::NewMessageFile(NewMessageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), committed_(other.committed_) {
    other.path_.clear();
    other.fd_ = -1;
    other.committed_ = false;
}

NewMessageFile& NewMessageFile::operator=(NewMessageFile&& other) noexcept {
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        committed_ = other.committed_;
        other.path_.clear();
        other.fd_ = -1;
        other.committed_ = false;
    }
    return *this;
}

bool NewMessageFile::Create(const std::string& dir) {
    Discard();
    path_ = MakeTempFile(dir, kPartialPrefix);
    committed_ = false;
    return !path_.empty();
}

bool NewMessageFile::CreateUnnamed(const std::string& dir) {
    Discard();
    // An unnamed file handed to a batch keeps its descriptor open until it
    // is named: a message to a thousand users would hold a thousand.
    constexpr size_t kUnnamedPerBatch = 64;
    const NamingBatch* batch = NamingBatch::Current();
    if (batch && batch->Unnamed() >= kUnnamedPerBatch) return Create(dir);
    fd_ = OpenUnnamedFile(dir);
    if (fd_ < 0) return Create(dir);
    path_ = dir;
    committed_ = false;
    return true;
}

bool NewMessageFile::NamePartial() {
    if (fd_ < 0) return true;
    const std::string named = LinkUnnamedFile(fd_, path_, kPartialPrefix);
    if (named.empty()) return false;
    ::close(fd_);
    fd_ = -1;
    path_ = named;
    return true;
}

void NewMessageFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
    } else if (!path_.empty() && !committed_) {
        ::unlink(path_.c_str());
    }
    fd_ = -1;
    path_.clear();
    committed_ = false;
}

namespace {

// The value of a listed name of prefix ("I1A2B.TMP" is 0x1A2B), 0 when the
// name is not one.
uint32_t NameValue(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size() + 5 || strncasecmp(name.data(), prefix.data(), prefix.size()) != 0) {
        return 0;
    }
    std::string_view rest = name.substr(prefix.size());
    const size_t dot = rest.size() - 4;
    if (strncasecmp(rest.data() + dot, ".TMP", 4) != 0 || dot == 0 || dot > 8) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < dot; ++i) {
        const char c = rest[i];
        const int d = std::isxdigit(static_cast<unsigned char>(c)) == 0 ? -1
                      : std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                                                                          : (std::toupper(c) - 'A' + 10);
        if (d < 0) return 0;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// The short names of prefix not in use in dir, in order from `from` on,
// wrapping round. Names only, no file is opened.
std::vector<uint32_t> FreeShortNames(const std::string& dir, std::string_view prefix, uint32_t from) {
    std::vector<bool> used(kShortNames + 1, false);
    used[0] = true;  // 0 never names a file
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const uint32_t v = NameValue(e->d_name, prefix);
            if (v != 0 && v <= kShortNames) used[v] = true;
        }
        ::closedir(d);
    }
    std::vector<uint32_t> free;
    if (from == 0 || from > kShortNames) from = 1;
    for (uint32_t i = 0; i < kShortNames; ++i) {
        const uint32_t v = (from - 1 + i) % kShortNames + 1;
        if (!used[v]) free.push_back(v);
    }
    // Taken from the back: the first free name after the cursor goes first.
    std::reverse(free.begin(), free.end());
    return free;
}

enum class Try { Named, Taken, Failed };

// Puts the file under target unless that exists: false with errno (EEXIST
// when the name is taken).
using PutName = std::function<bool(const std::string& target)>;

Try TryName(const PutName& put, const std::string& dir, std::string_view prefix,
            uint32_t value, std::string& target) {
    char name[16];
    std::snprintf(name, sizeof name, "%X.TMP", static_cast<unsigned>(value));
    target = JoinPath(dir, std::string(prefix) + name);
    if (put(target)) return Try::Named;
    if (errno == EEXIST) return Try::Taken;
    SetLastErrorFromErrno();
    return Try::Failed;
}

std::string GiveFreeName(const PutName& from, const std::string& dir, std::string_view prefix) {
    NameCursor* cursor = nullptr;
    uint32_t seed = 0;
    {
        std::lock_guard<std::mutex> lock(g_cursorsMutex);
        seed = g_nextName.load();
        if (seed == 0) {
            Clock& clock = GetClock();
            seed = static_cast<uint32_t>(clock.NowMs()) ^ clock.TickCount();
            g_nextName = seed;
        }
        cursor = &g_cursors[dir + '\0' + std::string(prefix)];  // elements never move
    }
    NameCursor& cur = *cursor;
    std::lock_guard<std::mutex> lock(cur.mutex);
    if (cur.next == 0) cur.next = (seed & kShortNames) == 0 ? 1 : (seed & kShortNames);
    std::string target;
    auto named = [&](uint32_t value) {
        cur.next = value + 1;
        if (value <= kShortNames && cur.next > kShortNames) cur.next = 1;
        g_nextName = cur.next;
        return target;
    };

    if (cur.next <= kShortNames) {
        uint32_t v = cur.next;
        for (uint32_t i = 0; i < kQuickTries; ++i, v = v % kShortNames + 1) {
            switch (TryName(from, dir, prefix, v, target)) {
                case Try::Named: return named(v);
                case Try::Failed: return "";
                case Try::Taken: break;
            }
        }
    }
    // The free short names of the last reading, until one is named; true
    // when that ended the search (result "" on a failure).
    std::string result;
    auto fromFreeList = [&] {
        while (!cur.free.empty()) {
            const uint32_t v = cur.free.back();
            cur.free.pop_back();
            switch (TryName(from, dir, prefix, v, target)) {
                case Try::Named: result = named(v); return true;
                case Try::Failed: return true;
                case Try::Taken: break;  // arrived since the reading
            }
        }
        return false;
    };
    if (fromFreeList()) return result;
    if (cur.next <= kShortNames || cur.longGiven >= kLongRun) {
        cur.longGiven = 0;
        cur.free = FreeShortNames(dir, prefix, cur.next);
        if (fromFreeList()) return result;
        if (cur.next <= kShortNames) cur.next = kShortNames + 1;
    }
    // Every short name is in use: longer ones, from where the last ended.
    for (uint32_t i = 0, v = cur.next; i < kShortNames && v != 0; ++i, ++v) {
        switch (TryName(from, dir, prefix, v, target)) {
            case Try::Named:
                ++cur.longGiven;
                return named(v);
            case Try::Failed: return "";
            case Try::Taken: break;
        }
    }
    SetLastError(kErrorFileExists);
    return "";
}

}  // namespace

std::string RenameToFreeName(const std::string& from, std::string_view prefix) {
    return GiveFreeName([&](const std::string& to) { return RenameNoReplace(from, to); }, DirName(from),
                        prefix);
}

std::string LinkToFreeName(int fd, const std::string& dir, std::string_view prefix) {
    return GiveFreeName([&](const std::string& to) { return LinkUnnamedFileTo(fd, to); }, dir, prefix);
}

bool NewMessageFile::Commit(std::string_view prefix, std::string* finalPath,
                            const CountName& count, const AfterNamed& after) {
    if (path_.empty() || committed_ || prefix.empty() || prefix.size() > 3 ||
        prefix.find('/') != std::string_view::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (NamingBatch* batch = NamingBatch::Current()) {
        if (finalPath) *finalPath = path_;
        batch->Add(path_, std::string(prefix), count, after, {}, fd_);
        path_.clear();
        fd_ = -1;
        return true;
    }
    std::string target;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        target = fd_ >= 0 ? LinkToFreeName(fd_, path_, prefix) : RenameToFreeName(path_, prefix);
        if (target.empty()) return false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_.clear();
        if (count) count(+1);
    }
    if (!SyncName(target, count)) return false;
    if (finalPath) *finalPath = target;
    if (after) after();
    return true;
}

bool NewMessageFile::CommitOver(const std::string& target) {
    if (path_.empty() || committed_ || target.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (!NamePartial()) return false;
    if (NamingBatch* batch = NamingBatch::Current()) {
        batch->Add(path_, "", {}, {}, target);
        path_.clear();
        return true;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
        path_.clear();
    }
    return SyncName(target, {});
}

// The name only counts once its directory is on disk: a caller told
// "written" deletes its own copy. A name that may not survive a crash is
// taken back, so the caller keeps the message and nothing doubles. The sync
// is made without StoreLock: the caller is told only after it either way.
bool NewMessageFile::SyncName(const std::string& target, const CountName& count) {
    if (FsyncDirectoryOf(target)) {
        committed_ = true;
        return true;
    }
    const uint32_t error = GetLastError();
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        // A reader may have taken and disposed of it meanwhile; then it has
        // been uncounted already.
        if (::unlink(target.c_str()) == 0 && count) count(-1);
    }
    SetLastError(error);
    return false;
}

bool DeliverToMailbox(const UserRecord& user, uint32_t uniqueId, std::string_view text,
                      std::string* storedPath) {
    std::string dir = MakeMailbox(user);
    NewMessageFile file;
    bool ok = !dir.empty() && file.Create(dir);
    if (!ok && !dir.empty() &&
        (GetLastError() == kErrorPathNotFound || GetLastError() == kErrorFileNotFound)) {
        // The kept directory was removed behind the server's back: make it anew.
        SetKeptMailboxPath(user.UserId, "");
        dir = MakeMailbox(user);
        ok = !dir.empty() && file.Create(dir);
    }
    if (ok && uniqueId == 0) {
        uniqueId = NextUniqueId();
        ok = uniqueId != 0;
    }
    // The message is written and synced outside StoreLock (its partial name
    // is already unique), so deliveries do not wait for each other's
    // flushes; only the rename and the count are done under it, together.
    ok = ok && WriteMessage(file.Path(), uniqueId, text);
    ok = ok && file.Commit("I", storedPath,
                           [&user](int32_t delta) { ModifyIncomingCount(user.UserId, delta); });
    if (!ok) {
        const uint32_t err = GetLastError();
        LogPrintf(-1, store_text::kStoreMessageFailed, dir.empty() ? user.UserId.c_str() : dir.c_str(),
                  ErrorText(err).c_str());
        SetLastError(err);
        return false;
    }
    return true;
}

std::string ArchiveName(const std::string& path, char letter) {
    const size_t slash = path.find_last_of('/');
    const size_t first = slash == std::string::npos ? 0 : slash + 1;
    std::string out = path;
    if (first < out.size()) out[first] = letter;
    return out;
}

bool DisposeFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (GetSettings()->KeepFiles) {
        const std::string archive = ArchiveName(path, 'D');
        // rename replaces an older archive of the same name in one step.
        if (::rename(path.c_str(), archive.c_str()) == 0) {
            LogPrintf(2, store_text::kArchived, path.c_str());
            return true;
        }
        SetLastErrorFromErrno();
        LogPrintf(-1, store_text::kErrorArchiving, path.c_str(), LastErrorText().c_str());
        // Fall through: a processed message must not be handled twice.
    }
    if (::unlink(path.c_str()) == 0) {
        LogPrintf(2, store_text::kDeleted, path.c_str());
        return true;
    }
    SetLastErrorFromErrno();
    LogPrintf(-1, store_text::kErrorDeleting, path.c_str(), LastErrorText().c_str());
    return false;
}

}  // namespace qelta
