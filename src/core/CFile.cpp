// CFile - whole-file view for reading, reserved positional writes, share modes.
//
// Reading: the file's data is mapped read-only (MAP_SHARED, so it stays coherent
// with our own pwrite calls) and lines are cut straight out of the view.
// Writing: bytes collect in a small buffer that is written with pwrite at its
// file offset. Before a write is accepted, disk blocks up to the write's end plus
// the growth step are reserved with fallocate(FALLOC_FL_KEEP_SIZE): the file's size
// does not change (readers never see slack) but the buffered bytes are certain to
// fit, so a full disk shows at the write that needed the space. Where the file
// system cannot reserve, each write call goes to disk before it returns.
#include "core/CFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "core/ErrorText.h"
#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"

namespace qelta {

namespace {
constexpr size_t kPendingLimit = 65536;
constexpr size_t kCopyBlock = 4096;
// A disposition of our own: path is a directory to make a nameless file in.
constexpr uint32_t kCreateUnnamed = 100;

int OpenFlags(uint32_t access, uint32_t disposition, bool& truncate) {
  int flags = O_CLOEXEC | ((access & GENERIC_WRITE) ? O_RDWR : O_RDONLY);
  truncate = false;
  switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: truncate = true; return flags | O_CREAT;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING:
      if (!(access & GENERIC_WRITE)) return -1;
      truncate = true;
      return flags;
    case kCreateUnnamed: return O_CLOEXEC | O_RDWR | O_TMPFILE;
    default: return -1;
  }
}
}  // namespace

CFile::CFile() = default;

CFile::~CFile() { Close(); }

bool CFile::Open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, bool quiet) {
  Close();
  return OpenFile(path, access, share & ~FILE_SHARE_WRITE, disposition, quiet ? 2 : 0,
                  "Failed to open file \"%.200s\" - %.200s\n");
}

bool CFile::Create(const char* path, uint32_t access, uint32_t /*share*/, uint32_t disposition) {
  Close();
  return OpenFile(path, access | GENERIC_READ, 0, disposition, -1,
                  "Failed to create file \"%.200s\" - %.200s\n");
}

bool CFile::CreateUnnamed(const char* dir) {
  Close();
  return OpenFile(dir, GENERIC_READ | GENERIC_WRITE, 0, kCreateUnnamed, 3,
                  "Failed to create file \"%.200s\" - %.200s\n");
}

std::string CFile::LinkName(const std::string& dir, const std::string& prefix) {
  if (ReportIfClosed("LinkName on closed file\n") || !Flush()) return "";
  std::string path = LinkUnnamedFile(fd_, dir, prefix);
  if (!path.empty()) path_ = path.c_str();
  return path;
}

bool CFile::OpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                     int level, const char* failFormat) {
  path_ = path ? path : "";
  bool truncate = false;
  int flags = OpenFlags(access, disposition, truncate);
  auto fail = [&](uint32_t code) {
    // Released first: once closed, the inode may be freed and its number
    // given to another thread's new file, which must not find us in the table.
    share_.Release();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    LogPrintf(level, failFormat, path_.c_str(), ErrorText(code).c_str());
    SetLastError(code);
    return false;
  };
  if (path == nullptr || *path == '\0' || flags < 0) return fail(kErrorInvalidParameter);

  if (disposition == kCreateUnnamed) {
    fd_ = OpenUnnamedFile(path);
    if (fd_ < 0) return fail(GetLastError());
  } else {
    fd_ = ::open(path, flags, 0644);
  }
  if (fd_ < 0 && errno == EACCES && (access & GENERIC_WRITE) && !(access & GENERIC_READ)) {
    // A write-only file may still be opened for writing alone; it just has no read view.
    fd_ = ::open(path, (flags & ~O_RDWR) | O_WRONLY, 0644);
  }
  if (fd_ < 0) return fail(ErrnoToError(errno));
  int accessMode = ::fcntl(fd_, F_GETFL) & O_ACCMODE;
  bool readable = accessMode != O_WRONLY;

  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(ErrnoToError(errno));
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  // The share check comes before any truncation so that a refused open never
  // changes a file somebody else is working on.
  if (!share_.Acquire(fd_, access, share)) return fail(GetLastError());
  if (truncate && st.st_size != 0) {
    if (::ftruncate(fd_, 0) != 0) return fail(ErrnoToError(errno));
    st.st_size = 0;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);

  writable_ = (access & GENERIC_WRITE) != 0;
  readable_ = readable;
  end_ = static_cast<uint64_t>(st.st_size);
  position_ = 0;
  diskSize_ = end_;
  reserved_ = end_;
  canReserve_ = true;
  failed_ = false;
  pending_.clear();

  if (writable_ && end_ == 0 && !Reserve(0, kGrowthStep, false)) return false;
  if (readable_ && end_ > 0 && !MapForRead()) return false;
  return true;
}

bool CFile::Close() {
  if (fd_ < 0) return true;
  bool ok = Flush();
  uint32_t code = ok ? kErrorSuccess : GetLastError();
  Unmap();
  if (reserved_ > diskSize_) {
    // Give back the blocks reserved past the end.
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(diskSize_),
                static_cast<off_t>(reserved_ - diskSize_));
  }
  if (ok && writable_) {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > end_ &&
        ::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
      ok = false;
      code = ErrnoToError(errno);
    }
  }
  // Before the close, which may free the inode (an unnamed or unlinked
  // file) and let its number go to another thread's new file.
  share_.Release();
  if (::close(fd_) != 0 && ok && errno != EINTR) {
    ok = false;
    code = ErrnoToError(errno);
  }
  fd_ = -1;
  writable_ = readable_ = false;
  end_ = position_ = diskSize_ = reserved_ = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  if (!ok) SetLastError(code);
  return ok;
}

void CFile::Abandon() {
  // Bytes already accepted have their space reserved, so Close still writes them.
  uint32_t code = GetLastError();
  Close();
  SetLastError(code);
}

void CFile::Unmap() {
  if (view_) ::munmap(const_cast<uint8_t*>(view_), mappedSize_);
  view_ = nullptr;
  mappedSize_ = 0;
}

bool CFile::MapForRead() {
  if (end_ == 0 || (view_ && mappedSize_ >= end_)) return true;
  Unmap();
  void* p = ::mmap(nullptr, end_, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    uint32_t code = ErrnoToError(errno);
    LogPrintf(-1, "Can't Create View of File %.500s - (%ld) - %ld\n", path_.c_str(),
              static_cast<long>(end_), static_cast<long>(code));
    Abandon();
    SetLastError(code);
    return false;
  }
  ::madvise(p, end_, MADV_SEQUENTIAL);
  view_ = static_cast<const uint8_t*>(p);
  mappedSize_ = end_;
  return true;
}

bool CFile::Reserve(uint64_t needed, uint64_t newSize, bool growth) {
  if (needed <= reserved_ && newSize <= reserved_) return true;
  if (growth) LogPrintf(3, "File Extension - %.500s - %ld\n", path_.c_str(), static_cast<long>(newSize));
  auto reserve = [&](uint64_t size) {
    if (size <= reserved_ || !canReserve_) return 0;
    return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                       static_cast<off_t>(size - reserved_)) == 0 ? 0 : errno;
  };
  int err = reserve(newSize);
  // Without room for a whole step, what this write needs is still enough.
  if ((err == ENOSPC || err == EDQUOT) && needed < newSize) {
    err = reserve(needed);
    if (err == 0) newSize = needed;
  }
  if (err == EOPNOTSUPP || err == ENOSYS) {
    canReserve_ = false;
    err = 0;
  }
  if (err == 0) {
    reserved_ = std::max(reserved_, newSize);
    return true;
  }
  uint32_t code = ErrnoToError(err);
  LogPrintf(-1, "Can't allocate File Mapping Object %.500s - (%ld) - %.100s\n", path_.c_str(),
            static_cast<long>(newSize), ErrorText(code).c_str());
  SetLastError(code);
  Abandon();
  return false;
}

bool CFile::PutAt(const uint8_t* data, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failCode_ = put < 0 ? ErrnoToError(errno) : kErrorDiskFull;
      failed_ = true;
      diskSize_ = std::max<uint64_t>(diskSize_, at + done);
      SetLastError(failCode_);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  if (size > 0) diskSize_ = std::max<uint64_t>(diskSize_, at + size);
  return true;
}

bool CFile::Flush() {
  if (failed_) {
    SetLastError(failCode_);
    return false;
  }
  const bool ok = PutAt(pending_.data(), pending_.size(), pendingAt_);
  pending_.clear();
  return ok;
}

bool CFile::ReportIfClosed(const char* closedText) const {
  if (fd_ >= 0) return false;
  LogPrintf(-1, "%s", closedText);
  SetLastError(kErrorInvalidHandle);
  return true;
}

bool CFile::WriteBytes(const uint8_t* data, size_t n, uint64_t growTo, const char* closedText,
                       const char* noViewText) {
  if (ReportIfClosed(closedText)) return false;
  if (!writable_) {
    LogPrintf(-1, "%s", noViewText);
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (failed_) {
    // An earlier write could not be put on disk: the file is incomplete.
    SetLastError(failCode_);
    return false;
  }
  if (n == 0) return true;
  // A growing file reserves an eighth of its size ahead at least, so a large
  // message costs tens of reservations, not one per growth step.
  if (position_ + n >= reserved_ && !Reserve(position_ + n, std::max(growTo, position_ + n + position_ / 8), true))
    return false;
  if (!pending_.empty() && position_ != pendingAt_ + pending_.size() && !Flush()) return false;
  if (n >= kPendingLimit) {
    // A large block goes out as it is, not copied into the buffer first.
    if (!Flush() || !PutAt(data, n, position_)) return false;
    position_ += n;
    end_ = std::max(end_, position_);
    return true;
  }
  if (pending_.empty()) pendingAt_ = position_;
  pending_.insert(pending_.end(), data, data + n);
  position_ += n;
  end_ = std::max(end_, position_);
  if ((pending_.size() >= kPendingLimit || !canReserve_) && !Flush()) return false;
  return true;
}

bool CFile::Seek(uint64_t offset) {
  if (ReportIfClosed("Seek with closed file\n")) return false;
  position_ = offset;
  return true;
}

uint64_t CFile::GetPosition() {
  if (ReportIfClosed("GetPosition with closed file\n")) return 0;
  return position_;
}

bool CFile::PrepareRead(const char* closedText) {
  if (ReportIfClosed(closedText)) return false;
  if (position_ >= end_) {
    SetLastError(kErrorHandleEof);
    return false;
  }
  // Bytes written through this object must be in the view before it is read.
  if (!Flush()) return false;
  if (readable_ && !MapForRead()) return false;
  if (view_ == nullptr) {
    LogPrintf(-1, "Read with NULL mapped file\n");
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

bool CFile::Getline(String& line, bool keepLineEnds) {
  line.Clear();
  if (!PrepareRead("Getline with closed file\n")) return false;
  const char* start = reinterpret_cast<const char*>(view_) + position_;
  size_t left = static_cast<size_t>(end_ - position_);
  const char* lf = static_cast<const char*>(std::memchr(start, '\n', left));
  size_t taken = lf ? static_cast<size_t>(lf - start) + 1 : left;
  position_ += taken;
  if (keepLineEnds) {
    line.Append(start, taken);
    return true;
  }
  size_t textLength = lf ? taken - 1 : taken;
  std::string text;
  text.reserve(textLength);
  for (size_t i = 0; i < textLength; ++i)
    if (start[i] != '\r') text += start[i];
  line = text;
  return true;
}

bool CFile::Peek(const uint8_t*& data, size_t& size) {
  data = nullptr;
  size = 0;
  if (!PrepareRead("Read with closed file\n")) return false;
  data = view_ + position_;
  size = static_cast<size_t>(end_ - position_);
  return true;
}

bool CFile::Read(void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!PrepareRead("Read with closed file\n")) return false;
  count = static_cast<size_t>(std::min<uint64_t>(n, end_ - position_));
  std::memcpy(buffer, view_ + position_, count);
  position_ += count;
  return true;
}

bool CFile::Write(const void* data, size_t n, size_t& count) {
  count = 0;
  if (!WriteBytes(static_cast<const uint8_t*>(data), n, position_ + n + kGrowthStep,
                  "Write with closed file\n", "Write with NULL mapped file\n"))
    return false;
  count = n;
  return true;
}

bool CFile::Write(std::string_view text) {
  size_t count;
  return Write(text.data(), text.size(), count);
}

bool CFile::WriteByte(uint8_t c) {
  return WriteBytes(&c, 1, position_ + kGrowthStep, "Write(by) with closed file\n",
                    "Write(by) with NULL mapped file\n");
}

bool CFile::Printf(const char* fmt, ...) {
  if (ReportIfClosed("Printf with closed file\n")) return false;
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(kFormatBufferSize, fmt, args);
  va_end(args);
  return Write(text);
}

bool CFile::SmtpPrintf(const char* fmt, ...) {
  if (ReportIfClosed("SmtpPrintf with closed file\n")) return false;
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(kFormatBufferSize, fmt, args);
  va_end(args);
  for (char c : text) {
    if (!WriteBytes(reinterpret_cast<const uint8_t*>(&c), 1, position_ + kGrowthStep,
                    "SmtpPrintf with closed file\n", "SmtpPrintf with NULL mapped file\n"))
      return false;
  }
  return true;
}

bool CFile::CopyTo(CFile& other) {
  if (!Seek(0) || !other.Seek(0)) return false;
  uint8_t block[kCopyBlock];
  for (;;) {
    size_t got = 0;
    if (!Read(block, sizeof block, got)) {
      if (fd_ >= 0 && position_ >= end_) return true;  // the end of the source ends the copy
      LogPrintf(-1, "Error reading file in CFile::CopyTo\n");
      return false;
    }
    size_t put = 0;
    if (!other.Write(block, got, put)) {
      LogPrintf(-1, "Error writing file in CFile::CopyTo\n");
      return false;
    }
    if (put < got) {
      LogPrintf(-1, "Data size error in CFile::CopyTo\n");
      SetLastError(kErrorDiskFull);
      return false;
    }
    if (got < sizeof block) return true;
  }
}

bool CFile::GetFileTime(int64_t& creationMs) const {
  creationMs = 0;
  if (fd_ < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  struct statx stx;
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  creationMs = t.tv_sec * 1000 + t.tv_nsec / 1000000;
  return true;
}

void CFile::GetPath(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return;
  size_t n = std::min(size - 1, path_.Length());
  std::memcpy(buffer, path_.Text(), n);
  buffer[n] = '\0';
}

}  // namespace qelta
