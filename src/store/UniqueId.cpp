// UniqueId - NEXTUIDL.DAT.
#include "store/UniqueId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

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

uint32_t Failed() {
    const uint32_t err = GetLastError();
    LogPrintf(1, store_text::kGetUidlFailed, static_cast<int32_t>(err));
    SetLastError(err);
    return 0;
}

}  // namespace

uint32_t NextUniqueId() {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    const std::string path = JoinPath(GetSettings()->BasePath, kUniqueIdFileName);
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
    uint32_t id = 1;
    const bool first = st.st_size == 0;
    // An empty file was made by a call that died before its write, so no
    // id was handed out from it. Anything else but 4 bytes is damage: going
    // on would hand out ids that may already be in use.
    if (!first) {
        uint8_t b[4];
        const ssize_t n = ::pread(fd.Get(), b, sizeof b, 0);
        if (n != static_cast<ssize_t>(sizeof b) || st.st_size != 4) {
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
        id = last + 1;
        if (id == 0) id = 1;  // wrapped: 0 marks failure
    }
    const uint8_t out[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                            static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    const ssize_t written = ::pwrite(fd.Get(), out, sizeof out, 0);
    if (written != static_cast<ssize_t>(sizeof out)) {
        if (written < 0) {
            SetLastErrorFromErrno();
        } else {
            SetLastError(kErrorDiskFull);
        }
        return Failed();
    }
    if (::fdatasync(fd.Get()) != 0) {
        SetLastErrorFromErrno();
        return Failed();
    }
    if (!fd.Close()) return Failed();
    // A new file's name must outlive a crash too, or the count would start
    // again at 1 under messages that already carry those ids.
    if (first && !FsyncDirectoryOf(path)) return Failed();
    LogPrintf(3, store_text::kObtainedUidl, id);
    return id;
}

}  // namespace qelta
