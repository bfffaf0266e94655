// AppendFile - an append-only log file kept open between entries.
#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qelta {

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    if (watch_ >= 0) ::close(watch_);
    fd_ = -1;
    watch_ = -1;
    path_.clear();
}

// True while the open file is still what path names.
bool AppendFile::StillThere(const std::string& path) {
    if (fd_ < 0 || path != path_) return false;
    if (watch_ >= 0) {
        // Any event (moved, deleted, replaced: its link count changed) ends
        // the file's time at this path; nothing to read means nothing happened.
        alignas(struct inotify_event) char events[4096];
        const ssize_t n = ::read(watch_, events, sizeof events);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool AppendFile::Append(const std::string& path, std::string_view data, mode_t mode) {
    struct stat st {};
    if (!StillThere(path)) {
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
        // The watch is set by path: it counts only if the path still names
        // the file opened, else the next entry looks the path up itself.
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        struct stat now {};
        if (watch_ >= 0 &&
            (::inotify_add_watch(watch_, path.c_str(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB) < 0 ||
             ::stat(path.c_str(), &now) != 0 || now.st_dev != dev_ || now.st_ino != ino_)) {
            ::close(watch_);
            watch_ = -1;
        }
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
