// ServerGuard - keeps the wizard from writing under a running server.
//
// A server holds its profile's instance lock while it starts and answers on
// its control socket once it runs. The guard takes the lock (without
// waiting, and without creating the lock file, which must stay the
// server's) and checks the socket; while the guard lives no server of the
// profile can finish starting.
#pragma once

#include <string>

namespace qelta {

class ServerGuard {
public:
    ServerGuard() = default;
    ~ServerGuard();
    ServerGuard(const ServerGuard&) = delete;
    ServerGuard& operator=(const ServerGuard&) = delete;

    // False when a server of the profile runs or is starting.
    bool Take(const std::string& profile);

private:
    int fd_ = -1;
};

}  // namespace qelta
