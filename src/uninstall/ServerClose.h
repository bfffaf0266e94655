// ServerClose - shutting the profile's running server down before its
// files go.
//
// The server is found through its control socket, which also tells its
// process id; it is sent the shutdown command, and the uninstaller then
// waits for the process itself to end: the socket closes before the
// server has finished writing its files at shutdown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qelta {

class ServerClose {
public:
    explicit ServerClose(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    // Sends "/shutdown" when a server listens; true when one did.
    bool SendShutdown();
    // Polls every intervalMs, at most polls times; true once no server
    // listens and the process found by SendShutdown has ended.
    bool WaitGone(uint32_t polls, uint32_t intervalMs);

private:
    bool Gone() const;

    std::string socketPath_;
    pid_t pid_ = 0;
};

// True while the process exists and is not a zombie.
bool ProcessRunning(pid_t pid);

}  // namespace qelta
