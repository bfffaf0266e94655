// MailLog - one line per routed or sent message in MAIL.LOG.
//
// No size check here: the housekeeper renames MAIL.LOG each day while it
// holds MailLogLock, so an append never lands in a file being moved; the
// next one opens a new MAIL.LOG.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogLineBatch.h"
#include "core/LogPaths.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr size_t kMailLogEntrySize = 1000;

void WriteMailLogLines(std::string_view lines) {
    std::lock_guard<std::recursive_mutex> lock(MailLogLock());
    const std::string& path = GetLogPaths().Mail;
    static AppendFile* file = new AppendFile;  // outlives sessions at exit
    if (!path.empty()) file->Append(path, lines, 0600);   // lines that cannot be written are lost
}

}  // namespace

void MailLogPrintf(const char* tag, const char* fmt, ...) {
    LastErrorKeeper keepLastError;
    int savedErrno = errno;
    char text[kMailLogEntrySize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    LocalTime t = GetClock().Local();
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%.100s : %d/%d/%d %d:%02d:%02d - ",
                  tag ? tag : "", t.day, t.month, t.year, t.hour, t.minute, t.second);
    std::string line = prefix;
    line += text;
    if (!LogLineBatch::Keep(WriteMailLogLines, line)) WriteMailLogLines(line);
    errno = savedErrno;
}

}  // namespace qelta
