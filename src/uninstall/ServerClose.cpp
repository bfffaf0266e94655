// ServerClose - the shutdown command and the wait for the process.
#include "uninstall/ServerClose.h"

#include <fstream>

#include "platform/Clock.h"
#include "platform/ControlChannel.h"

namespace qelta {

namespace {

// The command the service wrapper sends too, with its terminating zero.
constexpr char kShutdownCommand[] = "/shutdown";

}  // namespace

bool ProcessRunning(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // "pid (name) S ...": the state follows the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

bool ServerClose::SendShutdown() {
    pid_ = ControlServerPid(socketPath_);
    if (pid_ == 0) return false;
    uint32_t reply = 0;
    SendControlCommand(socketPath_, kShutdownCommand, reply);
    return true;
}

bool ServerClose::Gone() const { return !ProcessRunning(pid_) && !ControlServerListening(socketPath_); }

bool ServerClose::WaitGone(uint32_t polls, uint32_t intervalMs) {
    Clock& clock = GetClock();
    for (uint32_t i = 0; i < polls; ++i) {
        if (Gone()) return true;
        clock.SleepMs(intervalMs);
    }
    return Gone();
}

}  // namespace qelta
