// RunningServer - the base directory's lock file and its note.
#include "core/RunningServer.h"

#include <cstdlib>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace qelta {

std::string ServerLockPath(const std::string& basePath) {
    return JoinPath(basePath, kServerLockName);
}

std::string FormatServerNote(long pid, const std::string& controlSocket) {
    return std::to_string(pid) + "\n" + controlSocket + "\n";
}

bool ParseServerNote(std::string_view note, RunningServerNote& out) {
    const size_t end = note.find('\n');
    const std::string first(note.substr(0, end));
    if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos ||
        first.size() > 10) {
        return false;
    }
    out.pid = std::strtol(first.c_str(), nullptr, 10);
    out.controlSocket.clear();
    if (end != std::string_view::npos) {
        std::string_view rest = note.substr(end + 1);
        out.controlSocket.assign(rest.substr(0, rest.find('\n')));
    }
    return true;
}

ServerPresence FindRunningServer(const std::string& basePath, RunningServerNote& note) {
    note = RunningServerNote{};
    std::string text;
    switch (ProbeInstanceLock(ServerLockPath(basePath), text)) {
        case LockProbe::Free:
            return ServerPresence::None;
        case LockProbe::Failed:
            return ServerPresence::Unknown;
        case LockProbe::Held:
            break;
    }
    // A holder that has not written its note yet is still a server.
    ParseServerNote(text, note);
    return ServerPresence::Running;
}

bool TakeServerLock(InstanceLock& lock, const std::string& basePath,
                    const std::string& controlSocket) {
    if (!lock.Acquire(ServerLockPath(basePath), false)) return false;
    return lock.WriteNote(FormatServerNote(static_cast<long>(::getpid()), controlSocket));
}

}  // namespace qelta
