// UniqueId - NEXTUIDL.DAT and the block of ids reserved in it.
#include "store/UniqueId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/RecordFile.h"
#include "store/StoreNames.h"
#include "store/StoreTexts.h"

namespace qelta {

namespace {

// Ids next .. next + left - 1 are covered by the number on disk and not yet
// handed out. Kept per file, so a changed base directory starts afresh.
// Guarded by StoreLock.
struct Reserved {
    std::string path;
    uint32_t next = 0;
    uint32_t left = 0;
};
Reserved g_reserved;

// String-table texts of the alert.
constexpr uint32_t kStrStoreProblem = 991;
constexpr uint32_t kStrUidlRecovered = 992;

uint32_t Failed() {
    const uint32_t err = GetLastError();
    LogPrintf(1, store_text::kGetUidlFailed, static_cast<int32_t>(err));
    SetLastError(err);
    return 0;
}

// Reads the file's number, makes the next block durable and returns its
// first id; 0 on failure (nothing reserved then).
// The highest message number in the Local files of the base directory's
// folders (mailboxes, and partial copies not yet named).
uint32_t HighestStoredId(const std::string& base) {
    uint32_t highest = 0;
    for (const DirEntry& dir : ListFiles(base, "*")) {
        if (!dir.isDir) continue;
        const std::string path = JoinPath(base, dir.name);
        for (const char* pattern : {"I*.TMP", "~W*.TMP"}) {
            for (const DirEntry& f : ListFiles(path, pattern)) {
                if (f.isDir || f.size < 4) continue;
                UniqueFd fd(::open(JoinPath(path, f.name).c_str(), O_RDONLY | O_CLOEXEC));
                uint8_t b[4];
                if (!fd.Valid() || ::pread(fd.Get(), b, sizeof b, 0) != 4) continue;
                const uint32_t id = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                    static_cast<uint32_t>(b[2]) << 16 |
                                    static_cast<uint32_t>(b[3]) << 24;
                if (id > highest) highest = id;
            }
        }
    }
    return highest;
}

// damagedSize is set (non-zero) when the file was damaged and rebuilt.
uint32_t ReserveBlock(const std::string& path, uint64_t& damagedSize) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        return Failed();
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        SetLastErrorFromErrno();
        return Failed();
    }
    uint32_t first = 1;
    const bool created = st.st_size == 0;
    // An empty file was made by a call that died before its write, so no
    // id was handed out from it. Anything else but 4 bytes is damage: the
    // numbering goes on above every id still stored, so none is reused.
    if (!created && st.st_size != 4) {
        first = HighestStoredId(DirName(path)) + 1;
        if (first == 0) first = 1;
        damagedSize = static_cast<uint64_t>(st.st_size);
        if (::ftruncate(fd.Get(), 0) != 0) {
            SetLastErrorFromErrno();
            return Failed();
        }
    } else if (!created) {
        uint8_t b[4];
        const ssize_t n = ::pread(fd.Get(), b, sizeof b, 0);
        if (n != static_cast<ssize_t>(sizeof b)) {
            if (n < 0) {
                SetLastErrorFromErrno();
            } else {
                SetLastError(kErrorHandleEof);
            }
            return Failed();
        }
        const uint32_t last = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24;
        first = last + 1;
        if (first == 0) first = 1;  // wrapped: 0 marks failure
    }
    // A block never runs past the largest id, so the number stored is
    // always the block's true end and the wrap happens only on reading it.
    const uint32_t room = 0xFFFFFFFFu - first + 1;
    const uint32_t count = room < kUniqueIdBlock ? room : kUniqueIdBlock;
    const uint32_t end = first + (count - 1);
    const uint8_t out[4] = {static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8),
                            static_cast<uint8_t>(end >> 16), static_cast<uint8_t>(end >> 24)};
    const ssize_t written = ::pwrite(fd.Get(), out, sizeof out, 0);
    if (written != static_cast<ssize_t>(sizeof out)) {
        if (written < 0) {
            SetLastErrorFromErrno();
        } else {
            SetLastError(kErrorDiskFull);
        }
        return Failed();
    }
    // No id of the block may go out before its end is on disk.
    if (::fdatasync(fd.Get()) != 0) {
        SetLastErrorFromErrno();
        return Failed();
    }
    if (!fd.Close()) return Failed();
    // A new file's name must outlive a crash too, or the count would start
    // again at 1 under messages that already carry those ids.
    if (created && !FsyncDirectoryOf(path)) return Failed();
    g_reserved.path = path;
    g_reserved.next = first + 1;
    g_reserved.left = count - 1;
    return first;
}

}  // namespace

uint32_t NextUniqueId() {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    const std::string path = JoinPath(GetSettings()->BasePath, kUniqueIdFileName);
    uint32_t id = 0;
    if (g_reserved.left > 0 && g_reserved.path == path) {
        id = g_reserved.next++;
        --g_reserved.left;
    } else {
        g_reserved.left = 0;
        uint64_t damaged = 0;
        id = ReserveBlock(path, damaged);
        if (id == 0) return 0;
        if (damaged != 0) {
            // Raised once the block is reserved: the alert's own copy needs an id.
            LogPrintf(-1, store_text::kUidlRecovered, path.c_str(), static_cast<unsigned long long>(damaged), id);
            AdminAlert(false, kStrStoreProblem, kStrUidlRecovered, path.c_str(), static_cast<unsigned long long>(damaged), id);
        }
    }
    LogPrintf(3, store_text::kObtainedUidl, id);
    return id;
}

void ResetUniqueIdsForTesting() {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    g_reserved = Reserved{};
}

}  // namespace qelta
