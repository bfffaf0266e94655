// Startup - the server's start-up sequence and its main loop.
//
// The order is the one every other subsystem relies on: the instance lock
// before anything else, the hand-over to a running copy before anything is
// created, locks and events before the first thread, the configuration
// before the logs, and ConfigLock held until every server runs so that no
// configuration change can race the start. Every failure that ends the
// start-up ends the process with a non-zero code; a hand-over ends with 0.
#include "core/Startup.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ControlCommands.h"
#include "core/Daemon.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/MainWindow.h"
#include "core/MainWindowProc.h"
#include "core/ProcessInfo.h"
#include "core/RunningServer.h"
#include "core/Settings.h"
#include "core/StartupChecks.h"
#include "core/StartupHooks.h"
#include "core/StatusReport.h"
#include "core/TrayState.h"
#include "platform/Clock.h"
#include "platform/ControlChannel.h"
#include "platform/ErrorCode.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"
#include "platform/Shell.h"
#include "platform/SignalWatch.h"
#include "platform/TimeChangeWatch.h"

namespace qelta {

namespace {

constexpr const char* kSocketLayerError = "Error Starting WinSock";

void Call(const std::function<void()>& f) {
    if (f) f();
}

void Complain(const char* what, const std::string& path) {
    const uint32_t code = GetLastError();
    std::fprintf(stderr, "qelta: %s %s - %s\n", what, path.c_str(), ErrorText(code).c_str());
}

// An error box: kept as a notice, logged, and told on stderr since nobody
// may be looking at the console during start-up.
void ErrorNotice(const char* text, const char* caption, uint32_t type) {
    ShellMessageBox(text, caption, type);
    LogPrintf(0, "Error: %.450s\n", text);
    if (!BoxesToStandardError()) std::fprintf(stderr, "qelta: %s\n", text);
}

bool DefaultSocketLayerProbe() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromSocketErrno();
        return false;
    }
    ::close(fd);
    return true;
}

// The reply of the running copy, as the second start shows it.
void ShowHandOverReply(uint32_t reply) {
    if (reply == 1) {
        std::printf("%s\n", kHandOverDoneText);
    } else if (reply == 2) {
        std::printf("%s\n", kHandOverErrorText);
    }
    std::fflush(stdout);
}

// After a delivered command line: the status text when it was asked for,
// then the reply. Scripts must be able to tell a refused command line.
int FinishHandOver(const std::string& socketPath, const std::string& commandLine,
                   uint32_t reply) {
    if (reply != kControlReplyError && AsksForStatus(commandLine)) {
        std::string text;
        if (QueryControlServer(socketPath, kControlStatusMarker, "", text) ==
            ControlSendResult::Delivered) {
            std::fputs(text.c_str(), stdout);
        }
    }
    ShowHandOverReply(reply);
    return reply == 2 ? kExitFailure : kExitOk;
}

// The base directory is another server's: hand it the command line through
// the socket its lock file names. A server that has just taken the lock
// may not listen yet, so it is given a few seconds.
int HandOverToServerOf(const std::string& base, const std::string& commandLine) {
    constexpr int kTries = 50;
    constexpr uint32_t kPauseMs = 100;
    RunningServerNote note;
    for (int i = 0; i < kTries; ++i) {
        if (FindRunningServer(base, note) != ServerPresence::Running) break;
        uint32_t reply = 0;
        if (!note.controlSocket.empty() &&
            SendControlCommand(note.controlSocket,
                               commandLine.empty() ? "/SHOWICON" : commandLine,
                               reply) == ControlSendResult::Delivered) {
            return FinishHandOver(note.controlSocket, commandLine, reply);
        }
        GetClock().SleepMs(kPauseMs);
    }
    std::fprintf(stderr,
                 "qelta: another QELTA server (pid %ld) uses the base directory %s and does not "
                 "answer on %s - one base directory has one server; stop that one first "
                 "(kill %ld) or give this profile another BasePath\n",
                 note.pid, base.c_str(),
                 note.controlSocket.empty() ? "its control socket" : note.controlSocket.c_str(),
                 note.pid);
    return kExitFailure;
}

std::string_view NextWord(std::string_view line, size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line.push_back(' ');
        line += a;
    }
    return line;
}

std::string ProfileFromCommandLine(std::string_view commandLine, bool& found) {
    size_t pos = 0;
    for (;;) {
        const std::string_view word = NextWord(commandLine, pos);
        if (word.empty()) break;
        if (StartsWithNoCase(word, "/REG:")) {
            found = true;
            return std::string(word.substr(5));
        }
    }
    found = false;
    return {};
}

int RunServer(const std::vector<std::string>& givenArgs, const StartupOptions& options) {
    std::vector<std::string> args = givenArgs;
    for (const std::string& word : args) {
        if (IsHelpWord(word)) {
            std::fputs(kUsageText, stdout);
            return kExitOk;
        }
    }
    // Before any thread or lock exists: the fork copies only this thread.
    const bool startAnyway = TakeWord(args, kStartWord);
    if (TakeWord(args, kDaemonWord)) {
        const int parentExit = StartDaemon();
        if (parentExit >= 0) return parentExit;
    }
    const std::string commandLine = JoinCommandLine(args);

    // The profile decides which lock and socket are ours, so it comes first.
    bool hasProfile = false;
    const std::string profile = ProfileFromCommandLine(commandLine, hasProfile);
    if (hasProfile && (profile.empty() || !SetRegistryProfile(profile))) {
        std::fprintf(stderr,
                     "qelta: \"/REG:%.60s\" - a profile name is 1 to 50 printable characters "
                     "without / or \\ and does not begin with \".\"\n",
                     profile.c_str());
        return kExitUsage;
    }

    const std::string runtimeDir = RuntimeDirectory();
    if (!EnsureRuntimeDirectory(runtimeDir)) {
        Complain("cannot use the runtime directory", runtimeDir);
        return kExitFailure;
    }
    const std::string lockPath = InstanceLockPath(runtimeDir, RegistryProfile());
    const std::string socketPath = ControlSocketPath(runtimeDir, RegistryProfile());
    InstanceLock instanceLock;
    if (!instanceLock.Acquire(lockPath)) {
        Complain("cannot take the instance lock", lockPath);
        return kExitFailure;
    }

    // A running copy of this profile takes the command line and we are done.
    uint32_t reply = 0;
    switch (SendControlCommand(socketPath, commandLine.empty() ? "/SHOWICON" : commandLine,
                               reply)) {
        case ControlSendResult::Delivered:
            return FinishHandOver(socketPath, commandLine, reply);
        case ControlSendResult::Failed:
            Complain("the running server did not answer on", socketPath);
            return kExitFailure;
        case ControlSendResult::NoServer:
            break;
    }

    // Before the first thread, so that every thread inherits the mask and
    // the signals reach only the watcher.
    if (!SignalWatch::BlockSignals()) {
        Complain("cannot block signals for", socketPath);
        return kExitFailure;
    }
    PlaySoundEvent("QELTAStart");
    CreateLocks();
    std::unique_lock<std::recursive_mutex> configLock(ConfigLock());
    std::setlocale(LC_ALL, "");

    const auto& probe = options.socketLayerProbe ? options.socketLayerProbe
                                                 : std::function<bool()>(DefaultSocketLayerProbe);
    if (!probe()) {
        ErrorNotice(kSocketLayerError, "QELTA Error", MB_OK | MB_ICONERROR | MB_HELP);
        return kExitFailure;
    }

    // A registry file that cannot be read whole would start the server on
    // defaults (other ports, another base, a fresh user list): refuse.
    const std::string registryPath = ProfileRegistry().Path();
    std::string problem;
    if (!ProfileRegistry().Check(problem)) {
        std::fprintf(stderr, "qelta: cannot use the registry file %s - %s\n", registryPath.c_str(),
                     problem.c_str());
        return kExitFailure;
    }
    auto settings = std::make_shared<ServerSettings>();
    if (!LoadSettings(*settings)) {
        std::fprintf(stderr, "qelta: cannot read the registry file %s - %s\n", registryPath.c_str(),
                     ErrorText(GetLastError()).c_str());
        return kExitFailure;
    }
    {
        RegistryTree tree;
        std::string base;
        if (!ProfileRegistry().Load(tree) || !tree.GetString(RegistryRootKey(), "BasePath", base))
            settings->BasePath = DefaultBasePath();
    }
    if (!PrepareBasePath(settings->BasePath, problem)) {
        std::fprintf(stderr, "qelta: %s\n", problem.c_str());
        return kExitFailure;
    }
    // A command for a running server is handed over or refused without
    // touching the base directory's lock, so a server starting meanwhile
    // never meets it held.
    if (!startAnyway && NeedsRunningServer(commandLine)) {
        RunningServerNote running;
        if (FindRunningServer(settings->BasePath, running) == ServerPresence::Running) {
            return HandOverToServerOf(settings->BasePath, commandLine);
        }
        std::fprintf(stderr,
                     "qelta: no QELTA server is running for the registry file %s (base directory "
                     "%s) - \"%s\" was not sent; start the server with qelta, qelta --daemon or "
                     "systemctl start qelta\n",
                     registryPath.c_str(), settings->BasePath.c_str(), commandLine.c_str());
        return kExitNoServer;
    }
    // One server per base directory, whatever runtime directory this
    // environment chose: the lock is held until the process ends.
    InstanceLock serverLock;
    if (!TakeServerLock(serverLock, settings->BasePath, socketPath)) {
        if (GetLastError() == kErrorBusy) return HandOverToServerOf(settings->BasePath, commandLine);
        Complain("cannot take the server lock", ServerLockPath(settings->BasePath));
        return kExitFailure;
    }
    std::fprintf(stderr, "qelta: registry file %s, base directory %s\n", registryPath.c_str(),
                 settings->BasePath.c_str());
    PublishSettings(settings);
    SetLogPaths(settings->BasePath);
    LogPrintf(0, "%s", StartBannerLine().c_str());
    LogPrintf(0, "%s", HardwareLine().c_str());
    LogPrintf(0, "Open descriptors limited to %llu\n", RaiseDescriptorLimit());
    // Whoever started the server sees its boxes: on a terminal, and in the
    // journal or a redirected file, where nobody would look at a notice.
    SetBoxesToStandardError(true);

    auto& h = Hooks();
    Call(h.loadUsers);
    Call(h.loadMappings);
    Call(h.loadLists);
    Call(h.setSummaryLogPath);
    Call(h.buildSchedule);
    Call(h.loadForwarding);

    // The window and its control socket; never freed, since threads that
    // outlive the loop may still post to it (and are refused).
    auto control = std::make_unique<ControlServer>();
    if (!control->Listen(socketPath)) {
        Complain("cannot create the control socket", socketPath);
        LogPrintf(-1, "Control socket %.200s not created - %.100s\n", socketPath.c_str(),
                  ErrorText(GetLastError()).c_str());
        return kExitFailure;
    }
    MainWindow* window = new MainWindow(GetClock());
    SetMainWindow(window);
    InstallWindowHandlers(*window);
    InstallStatusReport(*window);
    control->SetQueryHandler(kControlStatusMarker, [window](const std::string&) {
        std::string text;
        window->Send(WM_STATUS_REPORT, 0, reinterpret_cast<intptr_t>(&text));
        return text;
    });
    // Before anything can write a message file (the housekeeper starts with
    // the window, the servers just after): what a crash left half-written is
    // deleted here, and it must never be a file being written now.
    Call(h.clearStaleLocks);
    window->Create();
    // Either failing leaves the server running but deaf to one way of being
    // told what to do; that must be in the log for whoever cannot stop it.
    if (!control->Start([window](uint32_t marker, const std::string& text) {
            return static_cast<uint32_t>(window->SendCopyData(marker, text));
        })) {
        LogPrintf(-1, "Control socket %.200s not served - %.100s\n", socketPath.c_str(),
                  ErrorText(GetLastError()).c_str());
    }
    SignalWatch signals;
    if (!signals.Start([window](int signo) {
            if (signo == SIGHUP) {
                // The daemon convention: read the configuration again.
                window->SendCopyData(kControlFrameMarker, "/RELOAD");
            } else {
                window->SendCopyData(kControlFrameMarker, "/SHUTDOWN");
            }
        })) {
        LogPrintf(-1, "Termination signals will not be noticed - %.100s\n",
                  ErrorText(GetLastError()).c_str());
    }
    TimeChangeWatch timeChange;
    if (!timeChange.Start([window] { window->Post(WM_TIMECHANGE); })) {
        LogPrintf(1, "Clock changes will not be noticed - %.100s\n",
                  ErrorText(GetLastError()).c_str());
    }

    for (const auto& server : h.servers) Call(server.start);
    Call(h.console.start);
    Call(h.countMessages);
    Tray().SetTip(h.messageCounts ? h.messageCounts() : MessageCounts{});
    Call(h.detectLocalAddresses);

    if (!commandLine.empty() &&
        window->SendCopyData(kControlFrameMarker, commandLine) == kControlReplyError) {
        ErrorNotice(kHandOverErrorText, "QELTA", MB_OK | MB_ICONWARNING);
    }

    configLock.unlock();
    window->Post(WM_UPDATE_STATUS);
    instanceLock.Release();
    DetachDaemon(settings->BasePath);

    const int exitCode = window->Run();

    // The window is gone: no caller may reach it any more.
    control->Stop();
    signals.Stop();
    timeChange.Stop();
    const bool allEnded = RunShutdown();
    if (!allEnded) {
        std::fflush(nullptr);
        _exit(exitCode);
    }
    return exitCode;
}

}  // namespace qelta
