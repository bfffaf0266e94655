// Daemon - fork, the start-up pipe and the detach.
#include "core/Daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/RunningServer.h"

namespace qelta {

namespace {

// DetachDaemon prints this text and StartDaemon searches for it, so it is the success signal
// between the two processes.
constexpr char kRunningMark[] = "qelta: running in the background as pid ";
// Set after the fork in the child alone; the parent's copy stays false.
bool gDaemon = false;

}  // namespace

// Compares whole arguments, case included; the remaining ones keep their order.
bool TakeWord(std::vector<std::string>& args, const char* word) {
    const auto end = std::remove(args.begin(), args.end(), std::string(word));
    const bool found = end != args.end();
    args.erase(end, args.end());
    return found;
}

int StartDaemon() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "qelta: cannot start in the background - %s\n", std::strerror(errno));
        return 1;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "qelta: cannot start in the background - %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[1]);
        gDaemon = true;
        return -1;
    }
    ::close(pipeFds[1]);
    // Collected whole because one read may end in the middle of the mark.
    std::string said;
    char buf[4096];
    // Ends when no write end of the pipe is left open: the child has detached or exited. The
    // parent must close its own write end first, or the read would never see the end.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
        if (::write(STDERR_FILENO, buf, static_cast<size_t>(n)) < 0) break;
    }
    ::close(pipeFds[0]);
    // With the mark seen the child lives on, so it is not waited for. Otherwise its exit code is
    // passed on, or 1 if a signal ended it.
    if (said.find(kRunningMark) != std::string::npos) return 0;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

void DetachDaemon(const std::string& basePath) {
    if (!gDaemon) return;
    std::fprintf(stderr, "%s%ld (also in %s); stop it with qelta /SHUTDOWN or kill %ld\n",
                 kRunningMark, static_cast<long>(::getpid()), ServerLockPath(basePath).c_str(),
                 static_cast<long>(::getpid()));
    // Must come before the redirection, or buffered start-up text would go to /dev/null instead of
    // the parent.
    std::fflush(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

}  // namespace qelta
