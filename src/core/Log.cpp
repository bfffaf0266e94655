// Log - the main-log writer and the calls that format into it.
//
// LogPrintf, LogResource and LogSession format into the fixed 1000-byte
// entry and hand it to the main-log writer, which applies the level rules.
// The settings snapshot supplies LogLevel and MaxMainLogSize at each call.
// Entries logged before the log paths are first set (while the settings
// are being loaded) are held, a bounded number, and written then.
#include "core/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "core/Locks.h"
#include "core/LogPaths.h"
#include "core/LogWriter.h"
#include "core/Settings.h"
#include "core/StringTable.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr size_t kEntrySize = 1000;
constexpr size_t kResourceFormatSize = 500;
constexpr size_t kMaxEarlyEntries = 64;

struct EarlyLog {
    bool pathsSet = false;
    std::deque<std::pair<int, std::string>> entries;
};

EarlyLog& Early() {
    static EarlyLog early;
    return early;
}

// Keeps errno as well as the last error: callers often map errno after logging.
class ErrorStateKeeper {
public:
    ErrorStateKeeper() : saved_(errno) {}
    ~ErrorStateKeeper() { errno = saved_; }
    ErrorStateKeeper(const ErrorStateKeeper&) = delete;
    ErrorStateKeeper& operator=(const ErrorStateKeeper&) = delete;
    uint32_t Saved() const { return lastError_.Saved(); }

private:
    int saved_;
    LastErrorKeeper lastError_;
};

bool IsIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}

// Windows "long" is 32 bits: "%ld" of a table text is fed an int32_t, so the
// 'l' is dropped; "I64" becomes "ll"; "%n" is never honoured.
std::string ToLocalFormat(const char* fmt) {
    std::string out;
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const size_t start = out.size();
        out += *p++;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        while (*p && std::string_view("-+ #0").find(*p) != std::string_view::npos) out += *p++;
        while (*p && ((*p >= '0' && *p <= '9') || *p == '*' || *p == '.')) out += *p++;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
        } else if (p[0] == 'l' && p[1] == 'l') {
            out += "ll";
            p += 2;
        } else if (*p == 'l' && IsIntegerConversion(p[1])) {
            ++p;
        } else if (*p == 'l' && p[1] == 's') {
            ++p;
        } else if (*p == 'h' || *p == 'L') {
            out += *p++;
        }
        if (*p == 'n') {
            out.resize(start);
            ++p;
            continue;
        }
        if (*p) out += *p++;
    }
    return out;
}

// The configuration reader is shared with the small programs and knows no
// log; wherever the log is linked, its notes go to the log at level 0.
const bool kSettingsNotesLogged = [] {
    SetSettingsNoteSink([](const char* text) { LogPrintf(0, "%s", text); });
    return true;
}();

}  // namespace

namespace log_internal {

void WriteMainLog(int level, const char* text) {
    ErrorStateKeeper keep;
    std::shared_ptr<const ServerSettings> s = GetSettings();
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    EarlyLog& early = Early();
    if (!early.pathsSet) {
        if (early.entries.size() < kMaxEarlyEntries) early.entries.emplace_back(level, text);
        return;
    }
    const LogPaths& paths = GetLogPaths();
    if (static_cast<int32_t>(s->LogLevel) >= level) LogTrace(paths.Main, text, s->MaxMainLogSize);
    if (level <= 0) LogTrace(paths.Errors, text, s->MaxMainLogSize);
}

void FlushEarlyEntries() {
    std::deque<std::pair<int, std::string>> held;
    {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        EarlyLog& early = Early();
        early.pathsSet = true;
        held.swap(early.entries);
    }
    for (const auto& [level, text] : held) WriteMainLog(level, text.c_str());
}

std::string TableText(uint32_t id, size_t limit) {
    const char* text = StringTableText(id);
    std::string out = text ? text : "";
    if (limit != 0 && out.size() > limit - 1) out.resize(limit - 1);
    return out;
}

}  // namespace log_internal

std::string FormatWindowsV(size_t limit, const char* fmt, va_list args) {
    if (limit == 0 || fmt == nullptr) return {};
    std::string local = ToLocalFormat(fmt);
    std::string out(limit, '\0');
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(out.data(), limit, local.c_str(), copy);
#pragma GCC diagnostic pop
    va_end(copy);
    out.resize(n < 0 ? 0 : std::min(size_t(n), limit - 1));
    return out;
}

void LogPrintfV(int level, const char* fmt, va_list args) {
    ErrorStateKeeper keep;
    if (static_cast<int32_t>(GetSettings()->LogLevel) < level && level > 0) return;
    char text[kEntrySize];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    log_internal::WriteMainLog(level, text);
}

void LogPrintf(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogPrintfV(level, fmt, args);
    va_end(args);
}

uint32_t LogResource(int level, uint32_t stringId, ...) {
    ErrorStateKeeper keep;
    std::string fmt = log_internal::TableText(stringId, kResourceFormatSize + 1);
    va_list args;
    va_start(args, stringId);
    std::string text = FormatWindowsV(kEntrySize, fmt.c_str(), args);
    va_end(args);
    log_internal::WriteMainLog(level, text.c_str());
    return keep.Saved();
}

void LogSession(int level, const char* server, int session, const char* fmt, ...) {
    ErrorStateKeeper keep;
    // Not formatted at all when it would not be written: the LDAP reader
    // logs every element at level 3.
    if (static_cast<int32_t>(GetSettings()->LogLevel) < level && level > 0) return;
    char text[kEntrySize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    LogPrintf(level, "%.10s - %d: %.900s", server ? server : "", session, text);
}

}  // namespace qelta
