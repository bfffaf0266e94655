// Startup - the server process from its command line to the end of shutdown.
//
// RunServer takes the profile's instance lock, hands the command line to a
// running copy of the same profile (or to the server that holds the base
// directory's lock) if there is one, and otherwise starts every subsystem,
// runs the main window's loop and shuts down in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;       // a start-up step failed
constexpr int kExitUsage = 2;         // the command line cannot be used
constexpr int kExitNoServer = 3;      // a command for a running server, and none runs

// Texts the second start prints for the running copy's reply.
constexpr const char* kHandOverDoneText = "Command Line parameters passed to QELTA Server";
constexpr const char* kHandOverErrorText = "Command Line parameters Error";

// The arguments joined with single spaces, as one command line.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The name after the first word beginning with "/REG:" (any case); found
// is false when there is none. Later "/REG:" words do not count.
std::string ProfileFromCommandLine(std::string_view commandLine, bool& found);

struct StartupOptions {
    // Checks that sockets can be made; replaced by tests of the failure path.
    std::function<bool()> socketLayerProbe;
};

// The whole life of the server; returns the process exit code. When a
// worker thread would not end, the process ends here with _exit.
int RunServer(const std::vector<std::string>& args, const StartupOptions& options = {});

// Shutdown after the loop, in order; false when a thread would not end in
// time (logged; the caller must not run static destructors then).
struct ShutdownBounds {
    uint32_t housekeeperMs = 5000;
    uint32_t workersMs = 5000;
};
bool RunShutdown(const ShutdownBounds& bounds = {});

}  // namespace qelta
