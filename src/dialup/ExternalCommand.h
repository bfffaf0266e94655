// ExternalCommand - the commands run around a connection (PostConnect,
// PreDisconnect).
//
// The command line is split into words (quotes group) and started without a
// shell on a worker thread, in the base directory, in a process group of its
// own with its standard handles on /dev/null. A command still running after
// its limit is stopped with its whole group and reaped, so no process is
// left behind; a caller that waits is held at most 30 seconds.
#pragma once

#include <cstdint>
#include <string>

namespace qelta {

constexpr uint32_t kExtensionLimitMs = 10000;
constexpr uint32_t kExtensionWaitMs = 30000;

// limitMs: how long the command may run (tests shorten it).
void RunExternalCommand(const std::string& commandLine, bool wait,
                        uint32_t limitMs = kExtensionLimitMs);

}  // namespace qelta
