// Daemon - `qelta --daemon`: the server in the background without systemd.
//
// The process forks before anything else exists. The parent stays on the
// terminal only while the server starts: everything the server says on
// standard output and error until then (the ports, every start-up problem)
// comes through a pipe to the parent's standard error. Once the server runs,
// it says so with its pid, drops the pipe and goes on alone in its own
// session; the parent then exits 0. A server that fails to start, or hands
// its command line to one already running, ends the parent with its code.
// The pid is also the first line of QELTA.PID in the base directory.
#pragma once

#include <string>
#include <vector>

namespace qelta {

inline constexpr char kDaemonWord[] = "--daemon";
// Starts a server even when the command line holds commands for a running
// one: they are run once it has started (the service's ProgramParams).
inline constexpr char kStartWord[] = "--start";

// Removes every `word` from args; true when there was one.
bool TakeWord(std::vector<std::string>& args, const char* word);

// In the parent: returns the exit code to end with (>= 0). In the child
// (the server to be): returns -1. False-free: a fork that fails is said on
// stderr and returns 1.
int StartDaemon();

// In the child, once the server runs: the line with its pid, then standard
// input, output and error go to /dev/null. Nothing in a foreground server.
void DetachDaemon(const std::string& basePath);

}  // namespace qelta
