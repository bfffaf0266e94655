// ServiceHost - the service main and its stop control.
#include "service/ServiceHost.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Settings.h"
#include "platform/ChildProcess.h"
#include "platform/ControlChannel.h"
#include "platform/ErrorCode.h"
#include "platform/InstanceLock.h"
#include "platform/RuntimeDir.h"
#include "service/SdNotify.h"
#include "service/ServiceConfig.h"
#include "service/ServiceTexts.h"

namespace qelta {

namespace {

using namespace service_texts;

constexpr long kPollMs = 250;

void Notify(const std::string& socket, std::string_view state) {
    if (!socket.empty()) SendNotify(socket, state);
}

// The server holds its instance lock from its first step until every
// listener runs, and its control socket exists only inside that span or
// after it: so "connects and the lock is free" is "has finished starting".
bool ServerReady(const std::string& socketPath, const std::string& lockPath) {
    if (!ControlServerListening(socketPath)) return false;
    InstanceLock probe;
    return probe.Acquire(lockPath, false);
}

// The signal that came within kPollMs (SIGTERM, SIGINT or SIGHUP), or 0.
int SignalWithinPoll(const sigset_t& set) {
    const timespec wait{0, kPollMs * 1000000L};
    int sig;
    do {
        sig = ::sigtimedwait(&set, nullptr, &wait);
    } while (sig < 0 && errno == EINTR);
    return sig < 0 ? 0 : sig;
}

// `systemctl reload qelta` (ExecReload sends qeltasvc SIGHUP): the server
// reads its settings again.
void RequestReload(const std::string& socketPath) {
    uint32_t reply = 0;
    if (SendControlCommand(socketPath, "/RELOAD", reply) != ControlSendResult::Delivered) {
        std::fprintf(stderr, "qeltasvc: the server did not take \"/RELOAD\" - %u\n", GetLastError());
    }
}

// The stop control: ask the server to shut down; when it cannot be found,
// the one diagnostic line goes to qeltsvc.log in the working directory.
void RequestShutdown(const std::string& socketPath, const std::string& program) {
    uint32_t reply = 0;
    const ControlSendResult r = SendControlCommand(socketPath, "/shutdown", reply);
    if (r == ControlSendResult::Delivered) {
        std::fprintf(stderr, kShutdownSent, program.c_str());
        return;
    }
    const uint32_t code = GetLastError();
    if (FILE* log = std::fopen(kServiceLogName, "a")) {
        std::fprintf(log, kServiceLogLine, kCannotFindServer, code);
        std::fclose(log);
    }
    std::fprintf(stderr, "qeltasvc: ");
    std::fprintf(stderr, kServiceLogLine, kCannotFindServer, code);
}

int ChildExit(const ChildProcess& child, const std::string& program, bool ready) {
    if (child.ExitCode() == 0) {
        if (!ready) std::fprintf(stderr, kServerGone, program.c_str());
        return ready ? 0 : 1;
    }
    if (child.ExitCode() < 0) {
        std::fprintf(stderr, kServerKilled, program.c_str());
        return 1;
    }
    std::fprintf(stderr, kServerEnded, program.c_str(), child.ExitCode());
    return child.ExitCode();
}

}  // namespace

std::string ProfileOfParams(const std::string& params) {
    for (const std::string& word : SplitCommandLine(params)) {
        if (word.size() > 5 && strncasecmp(word.c_str(), "/REG:", 5) == 0) return word.substr(5);
    }
    return "QELTA";
}

int RunServiceHost(const std::string& notifySocket) {
    Notify(notifySocket, kStatusStarting);

    // Everything the child needs is checked before it is started.
    ServiceParameters params;
    std::string missing;
    const Registry& store = ProfileRegistry();
    if (const uint32_t e = ReadParameters(store, params, missing); e != 0) {
        std::fprintf(stderr, kParametersError, missing.c_str(), store.Path().c_str(), e);
        Notify(notifySocket, "ERRNO=2");
        return 1;
    }
    if (::access(params.Program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, kNoServerProgram, params.Program.c_str(), ErrnoToError(errno));
        Notify(notifySocket, "ERRNO=2");
        return 1;
    }

    const std::string profile = ProfileOfParams(params.ProgramParams);
    const std::string runtimeDir = RuntimeDirectory();
    const std::string socketPath = ControlSocketPath(runtimeDir, profile);
    const std::string lockPath = InstanceLockPath(runtimeDir, profile);

    // The stop and reload signals are read, not handled; the child gets the
    // defaults back.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);

    ChildSpec job;
    job.argv = {params.Program};
    // The service starts the server whatever ProgramParams ask of it.
    if (!params.ProgramParams.empty()) job.argv.push_back("--start");
    for (std::string& w : SplitCommandLine(params.ProgramParams)) job.argv.push_back(std::move(w));
    job.workDir = params.StartDir;
    job.inheritOutput = true;
    ChildProcess child;
    if (!child.Start(job)) {
        std::fprintf(stderr, kSpawnError, params.Program.c_str(), GetLastError());
        return 1;
    }

    bool ready = false;
    bool stopping = false;
    for (;;) {
        if (child.Wait(0)) return ChildExit(child, params.Program, ready || stopping);
        if (!ready && !stopping && ServerReady(socketPath, lockPath)) {
            ready = true;
            Notify(notifySocket, std::string("READY=1\n") + kStatusRunning);
        }
        const int sig = SignalWithinPoll(stops);
        if (sig == SIGHUP) {
            if (ready && !stopping) RequestReload(socketPath);
        } else if (sig != 0) {
            if (!stopping) Notify(notifySocket, std::string("STOPPING=1\n") + kStatusStopping);
            stopping = true;
            RequestShutdown(socketPath, params.Program);
        }
    }
}

}  // namespace qelta
