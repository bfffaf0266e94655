// RuntimeDir - where a running server keeps its lock file and control socket.
//
// $QELTA_RUNTIME_DIR, else /run/qelta for root, else $XDG_RUNTIME_DIR/qelta,
// else /tmp/qelta-<uid>. The directory is private (0700, ours): the control
// socket inside it must not be reachable or replaceable by other users.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qelta {

// The choice above from explicit inputs (null or empty variables are unset).
std::string RuntimeDirectoryFor(const char* qeltaRuntimeDir, const char* xdgRuntimeDir,
                                uid_t euid);
// The choice for this process.
std::string RuntimeDirectory();

// Creates the directory (mode 0700) or checks an existing one: a real
// directory owned by this user; wider modes are narrowed to 0700. False with
// the last error set (kErrorAccessDenied when it belongs to someone else or
// is not a directory).
bool EnsureRuntimeDirectory(const std::string& dir);

// "<dir>/qelta-<profile>.lock" and "<dir>/qelta-<profile>.ctl". Profile
// names compare without case (they are registry keys), so the file name
// uses the lower-case spelling: "/REG:Test" and "/REG:TEST" are one profile.
std::string InstanceLockPath(const std::string& dir, std::string_view profile);
std::string ControlSocketPath(const std::string& dir, std::string_view profile);

}  // namespace qelta
