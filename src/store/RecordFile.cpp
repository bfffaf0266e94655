// RecordFile - reading, saving and keeping aside the scrambled record files.
#include "store/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ErrorText.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/StoreBox.h"

namespace qelta {

namespace {

// Moves lists of fixed-size records between disk and memory behind a four-byte version. A load
// runs from LoadRecordFile into the caller's parse callback, and the report that comes back
// decides what is shown, what is logged and whether the file is copied aside. A save runs from
// SaveRecordFile through WriteRecordFrame into a temporary file, then a rename. Failures travel in
// the last error, so it is picked up before calls that could change it and set again before
// returning.
constexpr size_t kVersionSize = 4;
constexpr uint32_t kVersionKey = 0;

}  // namespace

UniqueFd::~UniqueFd() {
    // Close() leaves -1 behind, so a descriptor closed early is not closed a second time here.
    if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // Cleared even when close fails: the number may already belong to a file another thread
    // opened, and a second close would hit that one.
    fd_ = -1;
    if (rc != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

RecordFileReport ReadRecordFile(int fd, size_t (*recordSize)(uint32_t version),
                                const RecordSink& add) {
    RecordFileReport out;
    uint8_t head[kVersionSize];
    size_t count = 0;
    if (!ScrambledRead(fd, head, sizeof head, count, kVersionKey)) {
        out.status = RecordFileStatus::ReadError;
        out.error = GetLastError();
        return out;
    }
    // A short read still returns true, so the count has to be checked separately; an empty file
    // ends up here.
    if (count < sizeof head) {
        out.status = RecordFileStatus::Short;
        return out;
    }
    // Lowest byte first: 02 01 00 00 gives 0x0102, which is 258. The casts come before the shifts
    // because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
    out.version = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                  static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    const size_t size = recordSize(out.version);
    // Besides rejecting the version, this keeps a zero size out of the loop below, where count <
    // size could never become true to end it.
    if (size == 0) {
        out.status = RecordFileStatus::BadVersion;
        return out;
    }
    // Set before the loop, so a file holding just a version counts as read, with no records.
    out.status = RecordFileStatus::Read;
    std::vector<uint8_t> rec(size);
    for (uint32_t k = 0;; ++k) {
        // The key follows the position in the file: record 255 uses key 255 and record 256 starts
        // again at 0. A refused record therefore still advances k.
        if (!ScrambledRead(fd, rec.data(), size, count, k % 256)) {
            out.status = RecordFileStatus::ReadError;
            out.error = GetLastError();
            break;
        }
        if (count < size) break;  // the end, or a record cut short
        if (!add(out.version, rec)) out.skipped.push_back(k);
    }
    return out;
}

std::string RecordFilePath(const std::string& dir, const char* name) {
    // With "user.lst" on disk and USER.LST asked for, the result ends in "user.lst"; the given
    // name is used when nothing matches.
    const std::string found = FindFileNoCase(dir, name);
    return JoinPath(dir, found.empty() ? std::string(name) : found);
}

bool WriteRecordFrame(int fd, uint32_t version, const std::vector<std::vector<uint8_t>>& records) {
    // The reverse of the decoding in ReadRecordFile: each cast keeps the low byte of the shifted
    // value.
    const uint8_t head[kVersionSize] = {
        static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
        static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    size_t count = 0;
    if (!ScrambledWrite(fd, head, sizeof head, count, kVersionKey)) return false;
    // A short write arrives here as success with a small count, so the error code has to be
    // supplied.
    if (count != sizeof head) {
        SetLastError(kErrorDiskFull);
        return false;
    }
    for (size_t k = 0; k < records.size(); ++k) {
        const auto& rec = records[k];
        // Must match the key ReadRecordFile derives from the same position, or the record would
        // unscramble to garbage.
        if (!ScrambledWrite(fd, rec.data(), rec.size(), count, static_cast<uint32_t>(k % 256))) {
            return false;
        }
        if (count != rec.size()) {
            SetLastError(kErrorDiskFull);
            return false;
        }
    }
    return true;
}

bool SaveRecordFile(const std::string& dir, const char* fileName, const char* tempName,
                    uint32_t version, const std::vector<std::vector<uint8_t>>& records,
                    const RecordFileTexts& texts) {
    const std::string temp = JoinPath(dir, tempName);
    const std::string path = RecordFilePath(dir, fileName);
    // The file holds passwords: readable by the server's user only.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        const uint32_t err = GetLastError();
        StoreErrorBox(texts.errorCreating, ErrorText(err).c_str());
        SetLastError(err);
        return false;
    }
    // The mode given to open applies only to a file it creates; a temporary file left from an
    // earlier run would keep its old mode. The comma expression stores errno and then yields
    // false.
    bool ok = ::fchmod(fd.Get(), 0600) == 0 || (SetLastErrorFromErrno(), false);
    ok = ok && WriteRecordFrame(fd.Get(), version, records);
    // Has to come before the rename, or a crash could leave the final name on contents that never
    // reached the disk.
    ok = ok && FsyncFile(fd.Get());
    // Close stands on the left so that it runs even after an earlier step failed; its own failure
    // also stops the rename.
    ok = fd.Close() && ok;
    if (!ok) {
        const uint32_t err = GetLastError();
        ::unlink(temp.c_str());
        StoreErrorBox(texts.errorWriting, ErrorText(err).c_str());
        SetLastError(err);
        return false;
    }
    // rename replaces the old file in one step, so readers see the old list
    // or the new one, never neither.
    if (!DurableRename(temp, path)) {
        const uint32_t err = GetLastError();
        LogPrintf(-1, texts.moveFailed, ErrorText(err).c_str());
        SetLastError(err);
        return false;
    }
    return true;
}

bool ReadWholeFile(int fd, std::string& out) {
    out.clear();
    // Parsing has usually moved the offset to the end, and a copy started from there would miss
    // what was already read.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

namespace {

// Copies the whole of fd's file to dir/badName so that a file the server
// could not use is never lost.
void KeepFileAside(int fd, const std::string& dir, const RecordLoadTexts& texts) {
    const std::string bad = JoinPath(dir, texts.badName);
    std::string data;
    // A file that cannot be read whole is still copied as far as it goes:
    // the part before the fault is what someone will want back.
    const bool whole = ReadWholeFile(fd, data);
    // Taken before the write below can replace it. It is used only when the read failed but the
    // copy was written.
    const uint32_t readError = GetLastError();
    const bool written = DurableWriteFile(bad, data, 0600);
    if (written && whole) {
        LogPrintf(-1, texts.kept, bad.c_str());
    } else {
        LogPrintf(-1, texts.notKept, bad.c_str(),
                  ErrorText(written ? readError : GetLastError()).c_str());
    }
}

}  // namespace

RecordLoadResult LoadRecordFile(const std::string& dir, const char* fileName,
                                const std::function<const RecordFileReport&(int fd)>& parse,
                                const RecordLoadTexts& texts) {
    RecordFileReport unopened;
    // Points at the local report until parse supplies one, so a file that does not exist keeps the
    // default status Missing.
    const RecordFileReport* report = &unopened;
    UniqueFd fd(::open(RecordFilePath(dir, fileName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            // Present but unreadable: it must not be taken for "no file".
            unopened.status = RecordFileStatus::ReadError;
            unopened.error = SetLastErrorFromErrno();
        }
    } else {
        // Only the address is kept, so the report parse returns must outlive this function;
        // LoadUsers returns a reference to its own contents object for that.
        report = &parse(fd.Get());
    }

    // One refused record is enough to make the file unusable, even with status Read; the switch
    // can only lower this further.
    RecordLoadResult result{report->status, report->skipped.empty()};
    switch (report->status) {
        case RecordFileStatus::Missing:
        case RecordFileStatus::Read:
            break;
        case RecordFileStatus::Short:
            result.usable = false;
            break;
        case RecordFileStatus::BadVersion:
            StoreErrorBox(texts.badVersion, static_cast<int32_t>(report->version));
            result.usable = false;
            break;
        case RecordFileStatus::ReadError:
            StoreErrorBox(texts.errorReading, ErrorText(report->error).c_str());
            result.usable = false;
            break;
    }
    for (uint32_t k : report->skipped) LogPrintf(-1, texts.recordSkipped, k);
    // With no open descriptor there is nothing to copy, as when the file is missing or could not
    // be opened.
    if (!result.usable && fd.Valid()) KeepFileAside(fd.Get(), dir, texts);
    return result;
}

}  // namespace qelta
