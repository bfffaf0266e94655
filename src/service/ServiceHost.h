// ServiceHost - qeltasvc as the service process.
//
// Reads the parameters, starts the server as its child, tells the manager
// READY=1 once the server answers on its control socket and has finished
// starting (its instance lock is free again), and on SIGTERM or SIGINT
// tells STOPPING=1 and sends the server the shutdown command. It ends only
// when the child has ended: with 0 when the server shut down cleanly, else
// non-zero, so the manager's restart policy sees a crash as a failure.
#pragma once

#include <string>

namespace qelta {

// notifySocket: where to report ("" reports nothing).
int RunServiceHost(const std::string& notifySocket);

// The profile named by a "/REG:" word of the server's command line, or
// "QELTA"; its lock and socket tell whether the server is up.
std::string ProfileOfParams(const std::string& params);

}  // namespace qelta
