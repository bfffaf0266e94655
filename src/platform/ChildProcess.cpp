// ChildProcess - posix_spawn of argument lists, process groups and time limits.
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Clock.h"
#include "platform/ErrorCode.h"

// Runs external programs with posix_spawnp and tracks them until they are reaped. Start turns a
// ChildSpec into file actions, signal settings and a process group, spawns the child and records
// its pid in a set shared by the whole process. Wait polls Reap, which collects the exit status
// and removes the pid from that set; Kill signals first and then reaps through the same path.
// RunChild chains these steps for one job with a time limit, while KillAllChildren works from the
// shared set alone, without the ChildProcess objects.
extern char** environ;

namespace qelta {
namespace {

// Pause between two looks in Wait, so the end of a child may be noticed about this much late.
constexpr uint32_t kPollMs = 10;

// Never destroyed: a detached worker may still start or reap a child while
// the process runs its exit handlers.
std::mutex& RunningMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Pids from a successful spawn until their reaping; RunningMutex must be held for every access.
std::set<pid_t>& RunningSet() {
    static std::set<pid_t>* s = new std::set<pid_t>;
    return *s;
}

// The server's environment with the job's NAME=value entries added or replaced.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    // With PATH and LANG=C inherited and LANG=de in extra, the LANG=C entry is skipped in the
    // first loop and LANG=de is appended in the second, so the child sees one LANG. An extra entry
    // without "=" is not added, but still removes an inherited variable of that name.
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
        }
        if (!replaced) out.emplace_back(entry);
    }
    for (const std::string& x : extra) {
        if (x.find('=') != std::string::npos) out.push_back(x);
    }
    return out;
}

}  // namespace

// May block for Kill's default grace period while the child shuts down.
ChildProcess::~ChildProcess() {
    if (Running()) Kill();
}

bool ChildProcess::Start(const ChildSpec& job) {
    if (job.argv.empty() || job.argv[0].empty()) {
        SetLastError(2);
        return false;
    }
    // posix_spawnp wants writable char pointers, so the strings are copied. The pointer arrays
    // refer into args and envText, which must stay unchanged until the spawn is done.
    std::vector<std::string> args = job.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = MergedEnvironment(job.env);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    const bool useText = !job.stdinText.empty();
    // Both ends are close-on-exec, so children spawned meanwhile by other threads do not keep
    // them; the dup2 below gives this child its own descriptor 0 without that flag.
    if (useText && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (useText) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else if (job.stdinFd >= 0) {
        // dup2 shares the caller's file offset, so input can start mid-file.
        posix_spawn_file_actions_adddup2(&actions, job.stdinFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0,
                                         job.stdinFile.empty() ? "/dev/null" : job.stdinFile.c_str(),
                                         O_RDONLY, 0);
    }
    // With inheritOutput a service's output stays its journal: nothing to open.
    if (!job.inheritOutput) {
        posix_spawn_file_actions_addopen(&actions, 1,
                                         job.stdoutFile.empty() ? "/dev/null" : job.stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Opening the same file twice would give two offsets, and the streams would overwrite each
        // other; a duplicate of descriptor 1 shares one offset.
        if (!job.stderrFile.empty() && job.stderrFile == job.stdoutFile) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2,
                                             job.stderrFile.empty() ? "/dev/null" : job.stderrFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }
    // Nothing of the server's (sockets, lock files) may leak into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // File actions run in the order added, so relative stdin, stdout and stderr paths are resolved
    // in the server's directory, before this change.
    if (!job.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, job.workDir.c_str());

    // The server blocks SIGTERM, SIGINT and SIGHUP to read them from a
    // signalfd; a child must not inherit that, or it could not be stopped.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A signal the server ignores would stay ignored across exec, so these are set back to their
    // default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (!job.interactive) {
        // Group 0 means a new group whose id is the child's own pid; that is why a signal to -pid_
        // reaches the child and its descendants in that group.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc;
    {
        // Registered under the same lock as the spawn, so KillAllChildren
        // never misses a child that is just starting.
        std::lock_guard<std::mutex> lock(RunningMutex());
        rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        if (rc == 0) RunningSet().insert(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (useText) ::close(pipeFds[0]);
    // posix_spawnp returns the error number itself, so rc is translated and not errno.
    if (rc != 0) {
        if (useText) ::close(pipeFds[1]);
        SetLastError(ErrnoToError(rc));
        return false;
    }
    // Set only after a successful spawn: a failed Start leaves the object's earlier state as it
    // was.
    pid_ = pid;
    ended_ = false;
    signalled_ = false;
    exitCode_ = -1;
    if (useText) {
        // Small texts only (a password, a few lines): what fits the pipe.
        ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
        const char* p = job.stdinText.data();
        size_t left = job.stdinText.size();
        while (left > 0) {
            ssize_t n = ::write(pipeFds[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(pipeFds[1]);
    }
    return true;
}

bool ChildProcess::Reap(bool block) {
    // A pid is waited for only until it is reaped, since the system may then give the number to
    // another process. Before any Start this returns false.
    if (pid_ <= 0 || ended_) return ended_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Only WNOHANG gives 0: the child is still running.
    if (r == 0) return false;
    // A failing waitpid also counts as ended, and lands in the signalled branch, so Succeeded()
    // stays false when the real status is unknown.
    ended_ = true;
    if (r == pid_ && WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else {
        signalled_ = true;
        exitCode_ = -1;
    }
    std::lock_guard<std::mutex> lock(RunningMutex());
    RunningSet().erase(pid_);
    return true;
}

bool ChildProcess::Wait(uint32_t ms) {
    // With no child started there is nothing to wait for, which counts as ended.
    if (pid_ <= 0) return true;
    Clock& clock = GetClock();
    const uint32_t start = clock.TickCount();
    while (!Reap(false)) {
        // Unsigned subtraction survives the wrap of the tick count: start 4294967290 and now 4
        // give 10 ms. With ms 0 the child is looked at once.
        if (clock.TickCount() - start >= ms) return false;
        clock.SleepMs(kPollMs);
    }
    return true;
}

void ChildProcess::Kill(uint32_t graceMs) {
    if (!Running()) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!Wait(graceMs)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // Blocking is acceptable here because SIGKILL cannot be caught or ignored.
        Reap(true);
    }
    // Whatever is left of the group once its leader is gone.
    ::kill(-pid_, SIGKILL);
    // Set even when the child exited with 0 during the grace period, so a stopped child never
    // reports success.
    signalled_ = true;
}

// On a time-out the call lasts longer than timeoutMs, by up to the grace period of Kill, and
// exitCode is -1 whatever the child returned while stopping.
ChildResult RunChild(const ChildSpec& job, uint32_t timeoutMs) {
    ChildResult result;
    ChildProcess child;
    if (!child.Start(job)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    if (!child.Wait(timeoutMs)) {
        result.timedOut = true;
        child.Kill();
        result.exitCode = -1;
        return result;
    }
    result.exitCode = child.ExitCode();
    return result;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty word from no word: "" or '' in the line sets it without adding a character,
    // so an empty argument is kept. Quotes do not end a word, so a"b c"d becomes the single word
    // ab cd.
    bool inWord = false;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Skips the backslash so that the next character is taken literally and a quote
                // after it does not end the group. Before other characters the backslash is kept.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
                word += line[i];
            }
            ++i;  // the closing quote (or the end)
        } else if (c == '\'') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '\''; ++i) word += line[i];
            ++i;
        } else {
            inWord = true;
            word += c;
            ++i;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Works on a copy of the set, so the lock is not held during the waits. All children are signalled
// before the first wait, so they die side by side and not one after another.
void KillAllChildren() {
    std::set<pid_t> pids;
    {
        std::lock_guard<std::mutex> lock(RunningMutex());
        pids = RunningSet();
    }
    for (pid_t p : pids) {
        ::kill(-p, SIGKILL);
        ::kill(p, SIGKILL);
    }
    for (pid_t p : pids) {
        int status = 0;
        while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> lock(RunningMutex());
    for (pid_t p : pids) RunningSet().erase(p);
}

}  // namespace qelta
