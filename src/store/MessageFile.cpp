// MessageFile - partial files, no-replace commits, delivery and disposal.
#include "store/MessageFile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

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

// Where the search for a free listed name starts: just past the last name
// given, so names go out in sequence and a mailbox holding thousands of
// messages is not searched through for every new one. Seeded from the
// clock. Guarded by StoreLock.
uint32_t g_nextName = 0;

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
    : path_(std::move(other.path_)), committed_(other.committed_) {
    other.path_.clear();
    other.committed_ = false;
}

NewMessageFile& NewMessageFile::operator=(NewMessageFile&& other) noexcept {
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        committed_ = other.committed_;
        other.path_.clear();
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

void NewMessageFile::Discard() {
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    path_.clear();
    committed_ = false;
}

std::string RenameToFreeName(const std::string& from, std::string_view prefix) {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (g_nextName == 0) {
        Clock& clock = GetClock();
        g_nextName = static_cast<uint32_t>(clock.NowMs()) ^ clock.TickCount();
    }
    const std::string dir = DirName(from);
    uint32_t unique = g_nextName & 0xFFFF;
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries, unique = (unique + 1) & 0xFFFF) {
        if (unique == 0) unique = 1;  // 0 never names a file
        char name[16];
        std::snprintf(name, sizeof name, "%X.TMP", static_cast<unsigned>(unique));
        const std::string target = JoinPath(dir, std::string(prefix) + name);
        if (RenameNoReplace(from, target)) {
            g_nextName = unique + 1;
            return target;
        }
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return "";
        }
    }
    SetLastError(kErrorFileExists);
    return "";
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
        batch->Add(path_, std::string(prefix), count, after);
        path_.clear();
        return true;
    }
    std::string target;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        target = RenameToFreeName(path_, prefix);
        if (target.empty()) return false;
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
