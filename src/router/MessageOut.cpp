// MessageOut - buffered writing of a partial message file and its commit.
#include "router/MessageOut.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "core/String.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueFile.h"
#include "store/NamingBatch.h"

namespace qelta {

namespace {

constexpr size_t kFlushAt = 64 * 1024;

}  // namespace

MessageOut::~MessageOut() { Discard(); }

void MessageOut::Fail(uint32_t error) {
    if (error_ == 0) error_ = error ? error : kErrorGenFailure;
    SetLastError(error_);
}

bool MessageOut::Create(const std::string& dir) {
    Discard();
    error_ = 0;
    size_ = 0;
    if (!file_.CreateUnnamed(dir)) {
        error_ = GetLastError() ? GetLastError() : kErrorGenFailure;
        return false;
    }
    // The file was just made empty (unnamed, or by an exclusive create). No
    // O_TRUNC: on ext4 a truncating open makes the close start writeback.
    fd_ = file_.Descriptor() >= 0 ? ::fcntl(file_.Descriptor(), F_DUPFD_CLOEXEC, 0)
                                  : ::open(file_.Path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        Fail(SetLastErrorFromErrno());
        file_.Discard();
        return false;
    }
    return true;
}

bool MessageOut::Flush() {
    const bool ok = WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool MessageOut::WriteOut(const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(n < 0 ? SetLastErrorFromErrno() : kErrorDiskFull);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool MessageOut::Write(std::string_view bytes) {
    if (!Ok()) {
        if (error_ == 0) Fail(kErrorInvalidHandle);
        return false;
    }
    size_ += bytes.size();
    if (bytes.size() < kFlushAt) {
        buffer_.append(bytes);
        return buffer_.size() < kFlushAt || Flush();
    }
    // A large block goes out as it is, not copied into the buffer first.
    if (!Flush()) return false;
    return WriteOut(bytes.data(), bytes.size());
}

bool MessageOut::Printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String text;
    text.VPrintf(fmt, args);
    va_end(args);
    return Write(text.View());
}

bool MessageOut::Line(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    if (line.size() > kMessageLineMax) line = line.substr(0, kMessageLineMax);
    return Write(line) && Write("\r\n");
}

bool MessageOut::WriteNumber(uint32_t number) {
    const char id[4] = {static_cast<char>(number & 0xFF), static_cast<char>((number >> 8) & 0xFF),
                        static_cast<char>((number >> 16) & 0xFF),
                        static_cast<char>((number >> 24) & 0xFF)};
    return Write(std::string_view(id, sizeof id));
}

bool MessageOut::Finish(bool sync) {
    if (fd_ < 0) {
        if (error_ == 0) Fail(kErrorInvalidHandle);
        SetLastError(error_);
        return false;
    }
    bool ok = error_ == 0 && Flush();
    if (ok && sync && !FsyncFile(fd_)) {
        Fail(GetLastError());
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        Fail(SetLastErrorFromErrno());
        ok = false;
    }
    fd_ = -1;
    if (!ok) SetLastError(error_);
    return ok;
}

bool MessageOut::Commit(std::string_view prefix, std::string& finalPath,
                        const NewMessageFile::CountName& count,
                        const NewMessageFile::AfterNamed& after) {
    if (!Finish(NamingBatch::Current() == nullptr)) {
        file_.Discard();
        return false;
    }
    // The store's commit syncs the directory and takes the name back when
    // that fails.
    if (!file_.Commit(prefix, &finalPath, count, after)) {
        Fail(GetLastError());
        file_.Discard();
        finalPath.clear();
        return false;
    }
    return true;
}

bool MessageOut::CommitOver(const std::string& path) {
    if (!Finish(NamingBatch::Current() == nullptr)) {
        file_.Discard();
        return false;
    }
    if (!file_.CommitOver(path)) {
        Fail(GetLastError());
        file_.Discard();
        return false;
    }
    return true;
}

void MessageOut::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    file_.Discard();
}

}  // namespace qelta
