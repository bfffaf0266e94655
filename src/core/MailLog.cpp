// MailLog - one line per routed or sent message in MAIL.LOG.
//
// No size check here: the housekeeper renames MAIL.LOG each day while it
// holds MailLogLock, so an append never lands in a file being moved.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr size_t kMailLogEntrySize = 1000;

}  // namespace

void MailLogPrintf(const char* tag, const char* fmt, ...) {
    LastErrorKeeper keepLastError;
    int savedErrno = errno;
    char text[kMailLogEntrySize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    {
        std::lock_guard<std::recursive_mutex> lock(MailLogLock());
        const std::string& path = GetLogPaths().Mail;
        int fd = path.empty() ? -1
                              : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            LocalTime t = GetClock().Local();
            char prefix[160];
            std::snprintf(prefix, sizeof prefix, "%.100s : %d/%d/%d %d:%02d:%02d - ",
                          tag ? tag : "", t.day, t.month, t.year, t.hour, t.minute, t.second);
            std::string line = prefix;
            line += text;
            size_t done = 0;
            while (done < line.size()) {
                ssize_t n = ::write(fd, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            ::close(fd);
        }
    }
    errno = savedErrno;
}

}  // namespace qelta
