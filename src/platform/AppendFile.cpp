// AppendFile - an append-only log file kept open between entries.
#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qelta {

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool AppendFile::Append(const std::string& path, std::string_view data, mode_t mode) {
    struct stat st {};
    const bool same = fd_ >= 0 && path == path_ && ::stat(path.c_str(), &st) == 0 &&
                      st.st_dev == dev_ && st.st_ino == ino_;
    if (!same) {
        Close();
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0) return false;
        if (::fstat(fd_, &st) != 0) {
            const int saved = errno;
            Close();
            errno = saved;
            return false;
        }
        path_ = path;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace qelta
