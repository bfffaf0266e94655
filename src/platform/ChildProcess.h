// ChildProcess - external programs started by the server.
//
// Dial and hang-up commands, the commands run around a connection, external
// autoresponders and editors are all started here: from an argument list
// (never through a shell), in a process group of their own, with the
// server's blocked signals unblocked, every descriptor but the three standard
// ones closed, and standard handles on files (or /dev/null). A child that
// outlives its time limit is stopped with its whole group: SIGTERM, then
// SIGKILL after a grace period, and reaped. A death by signal is a failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

struct ChildSpec {
    std::vector<std::string> argv{};     // argv[0] is looked up on PATH when it has no "/"
    std::string workDir{};               // "" keeps the server's
    std::vector<std::string> env{};      // "NAME=value", added to (or replacing in) the server's
    std::string stdinFile{};             // "" = /dev/null
    std::string stdinText{};             // used instead of stdinFile when not empty (a pipe; small texts)
    int stdinFd = -1;                    // used instead of stdinFile when >= 0, from its offset (caller closes it)
    std::string stdoutFile{};            // "" = /dev/null; created 0600, truncated
    std::string stderrFile{};            // "" = /dev/null; may equal stdoutFile
    bool inheritOutput = false;          // stdout and stderr stay the caller's (files above unused)
    // A program a person works with on the server's terminal (an editor):
    // it stays in the server's process group, which owns the terminal, so
    // it may read it. Its time limit then stops only the child itself.
    bool interactive = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed with its group.
    ~ChildProcess();

    // False (last error set) when it could not be started.
    bool Start(const ChildSpec& job);
    // True when the child has ended within ms (polled on the Clock).
    bool Wait(uint32_t ms);
    // Stops the whole group (SIGTERM, up to graceMs, then SIGKILL) and reaps it.
    void Kill(uint32_t graceMs = 2000);

    bool Running() const { return pid_ > 0 && !ended_; }
    pid_t Pid() const { return pid_; }
    // After the child ended: exit code, or -1 when it died by a signal.
    int ExitCode() const { return exitCode_; }
    bool Succeeded() const { return ended_ && !signalled_ && exitCode_ == 0; }

private:
    bool Reap(bool block);

    pid_t pid_ = -1;
    bool ended_ = false;
    bool signalled_ = false;
    int exitCode_ = -1;
};

struct ChildResult {
    bool started = false;
    bool timedOut = false;   // killed at the limit
    int exitCode = -1;       // -1 also for a death by signal
    uint32_t error = 0;      // why it did not start
    bool Succeeded() const { return started && !timedOut && exitCode == 0; }
};

// Starts, waits up to timeoutMs, kills the group on time-out.
ChildResult RunChild(const ChildSpec& job, uint32_t timeoutMs);

// Splits a command line into words: blanks separate them; "..." and '...'
// group (the quotes are removed); inside "..." a backslash escapes " and \.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Shutdown: kills every child still running (with its group) and reaps it.
void KillAllChildren();

}  // namespace qelta
