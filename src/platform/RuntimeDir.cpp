// RuntimeDir - choice, creation and checking of the runtime directory.
#include "platform/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCode.h"

namespace qelta {

namespace {

bool IsSet(const char* v) { return v != nullptr && *v != '\0'; }

std::string ProfileStem(const std::string& dir, std::string_view profile) {
    std::string name = dir;
    if (!name.empty() && name.back() != '/') name.push_back('/');
    name += "qelta-";
    for (char c : profile) {
        name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name;
}

}  // namespace

std::string RuntimeDirectoryFor(const char* qeltaRuntimeDir, const char* xdgRuntimeDir,
                                uid_t euid) {
    if (IsSet(qeltaRuntimeDir)) return qeltaRuntimeDir;
    if (euid == 0) return "/run/qelta";
    if (IsSet(xdgRuntimeDir)) return std::string(xdgRuntimeDir) + "/qelta";
    return "/tmp/qelta-" + std::to_string(euid);
}

std::string RuntimeDirectory() {
    return RuntimeDirectoryFor(std::getenv("QELTA_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR"),
                               ::geteuid());
}

bool EnsureRuntimeDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // A symbolic link or another user's directory (a planted /tmp/qelta-<uid>)
    // would let someone else own the socket path.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // An existing directory keeps its mode (it may be shared, like /tmp);
    // one that others may write to without the sticky bit is not safe for
    // the lock and the socket.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

std::string InstanceLockPath(const std::string& dir, std::string_view profile) {
    return ProfileStem(dir, profile) + ".lock";
}

std::string ControlSocketPath(const std::string& dir, std::string_view profile) {
    return ProfileStem(dir, profile) + ".ctl";
}

}  // namespace qelta
