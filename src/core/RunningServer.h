// RunningServer - one server per base directory, and how to find it.
//
// The server holds an exclusive lock on QELTA.PID in its base directory for
// its whole life, whatever runtime directory its environment chose. The file
// says who holds it: the pid on the first line, the control socket on the
// second. So any start that reads the same registry file finds the running
// server (to hand it a command line) or learns that none runs; an
// administrator finds the pid to signal in the same file.
#pragma once

#include <string>
#include <string_view>

#include "platform/InstanceLock.h"

namespace qelta {

inline constexpr char kServerLockName[] = "QELTA.PID";

std::string ServerLockPath(const std::string& basePath);

struct RunningServerNote {
    long pid = 0;
    std::string controlSocket;
};

std::string FormatServerNote(long pid, const std::string& controlSocket);
// False when the note does not begin with a pid line.
bool ParseServerNote(std::string_view note, RunningServerNote& out);

enum class ServerPresence {
    None,      // nobody holds the base directory's lock
    Running,   // a server holds it; note names it (pid 0 while it writes its note)
    Unknown,   // the lock file cannot be read (last error set)
};

ServerPresence FindRunningServer(const std::string& basePath, RunningServerNote& note);

// Takes the base directory's lock without waiting and writes this process's
// note. False when another holds it (last error kErrorBusy) or on failure.
bool TakeServerLock(InstanceLock& lock, const std::string& basePath,
                    const std::string& controlSocket);

}  // namespace qelta
