// LogTrace - the one appender of the main, error and trace logs.
//
// Each entry opens the file, appends and closes it, so other programs may
// read, move or delete a log at any time and an entry is on disk when the
// call returns. A file that has reached its size limit is first renamed to
// its single ".OLD" generation. The entry is built whole and written with
// one write(), so concurrent writers never interleave inside a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Locks.h"
#include "core/Log.h"
#include "platform/Clock.h"

namespace qelta {

namespace {

// Logs and traces hold addresses, subjects and whole messages: owner only.
constexpr mode_t kLogMode = 0600;

int OpenLog(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
}

// The ".OLD" name replaces the extension of the file name; a dot in a
// directory name does not count. "" when the file name has no extension.
std::string OldGenerationName(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return {};
    return path.substr(0, dot) + ".OLD";
}

// Closes fd, moves the full log aside and opens a fresh one.
int Rotate(const std::string& path, int fd) {
    ::close(fd);
    std::string old = OldGenerationName(path);
    if (old.empty()) {
        ::unlink(path.c_str());
    } else {
        // rename replaces an earlier .OLD in one step; when it fails the log
        // stays as it is and the entry is still appended.
        ::rename(path.c_str(), old.c_str());
    }
    return OpenLog(path);
}

std::string BuildEntry(const char* text, const LocalTime& t) {
    std::string entry;
    std::string_view rest(text);
    bool first = true;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view piece = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // A caller's own CR LF ending must not become CR CR LF.
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (piece.empty()) continue;
        if (first) {
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, "%d/%d/%d %d:%02d:%02d.%03d - ", t.day, t.month,
                          t.year, t.hour, t.minute, t.second, t.millisecond);
            entry += prefix;
            first = false;
        }
        entry += piece;
        entry += "\r\n";
    }
    return entry;
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace

void LogTrace(const std::string& path, const char* text, uint32_t sizeLimit) {
    if (path.empty() || text == nullptr) return;
    int savedErrno = errno;
    {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        std::string entry = BuildEntry(text, GetClock().Local());
        int fd = entry.empty() ? -1 : OpenLog(path);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) >= sizeLimit) {
                fd = Rotate(path, fd);
            }
        }
        if (fd >= 0) {
            WriteAll(fd, entry);
            ::close(fd);
        }
    }
    errno = savedErrno;
}

}  // namespace qelta
