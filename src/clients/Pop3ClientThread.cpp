// Pop3ClientThread - the POP3 client's thread and its contract with the cycle.
//
// Pop3ClientStarted is set on every path as soon as the thread has decided
// what to do (also when it does nothing), so a cycle never waits for it in
// vain; WM_CLIENT_DONE is posted on every path, an exception's too
// (ClientThreadEnd).
#include <cstdlib>
#include <mutex>
#include <string>

#include "clients/ClientThreadEnd.h"
#include "clients/MailClients.h"
#include "clients/Pop3ClientSession.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/SkiffClient.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "core/StatusHistory.h"
#include "core/WorkerThreads.h"

namespace qelta {
namespace {

namespace t = pop3c_text;

constexpr uint32_t kDefaultWaitSeconds = 15;

// "*<seconds>": wait for a session to arrive over the link, collect nothing.
void RunWaitingEntry(int index, const MailServerConfig& server) {
    uint32_t seconds = kDefaultWaitSeconds;
    if (server.Pop3Server.size() > 1) {
        char* end = nullptr;
        unsigned long v = std::strtoul(server.Pop3Server.c_str() + 1, &end, 10);
        if (end != nullptr && *end == '\0' && v > 0 && v < 86400) seconds = static_cast<uint32_t>(v);
    }
    Pop3ClientStarted().Set();
    LogPrintf(1, t::kNoClientWaiting, index, static_cast<int>(seconds));
    StatusPrintf(t::kStatusWaiting, static_cast<int>(seconds), server.Name.c_str());
    SmtpArrivalEvent().Reset();
    // In slices, so a shutdown does not wait out the whole entry.
    constexpr uint32_t kSliceMs = 250;
    for (uint32_t waited = 0; waited < seconds * 1000 && !ShuttingDown(); waited += kSliceMs) {
        if (SmtpArrivalEvent().Wait(kSliceMs)) break;
    }
}

void Pop3ClientWork(int serverIndex, int connection) {
    auto settings = GetSettings();
    const size_t count = settings->MailServers.size();
    if (serverIndex < 0 || static_cast<size_t>(serverIndex) >= count) {
        LogPrintf(-1, t::kInvalidIndex, serverIndex, static_cast<int>(count) - 1);
        return;
    }
    const MailServerConfig& server = settings->MailServers[static_cast<size_t>(serverIndex)];
    if (server.Pop3Server.empty()) {
        LogPrintf(1, t::kNoClient, serverIndex);
    } else if (server.Pop3Server[0] == '*') {
        RunWaitingEntry(serverIndex, server);
    } else if (server.Pop3Server[0] == '\\') {
        // A second installation's base directory: its mail comes as files.
        std::unique_lock<std::recursive_mutex> busy(Pop3ClientBusy(), std::try_to_lock);
        Pop3ClientStarted().Set();
        if (!busy.owns_lock()) {
            LogPrintf(1, "%s", t::kAlreadyRunning);
        } else {
            SkiffReceive(serverIndex);
        }
    } else {
        LogPrintf(1, t::kStarted, server.Name.c_str(), server.ServerID);
        std::unique_lock<std::recursive_mutex> busy(Pop3ClientBusy(), std::try_to_lock);
        if (!busy.owns_lock()) {
            LogPrintf(1, "%s", t::kAlreadyRunning);
        } else {
            Pop3ClientStarted().Set();
            MaybeFailForTesting();
            SetProgress(0, -1);
            RunPop3ClientSession(serverIndex, connection);
        }
    }
}

void Pop3ClientBody(int serverIndex, int connection) {
    ClientThreadEnd end([] { Pop3ClientStarted().Set(); });
    RunClientWork("POP3 client", t::kEnded, [&] { Pop3ClientWork(serverIndex, connection); },
                  [&](const char* what) {
                      auto settings = GetSettings();
                      const bool valid = serverIndex >= 0 &&
                                         static_cast<size_t>(serverIndex) < settings->MailServers.size();
                      const MailServerConfig* server =
                          valid ? &settings->MailServers[static_cast<size_t>(serverIndex)] : nullptr;
                      const std::string error = std::string(t::kThreadFailedAlert) + what;
                      AdminAlert(false, t::kStrClientProblem, t::kStrReceivedError,
                                 server ? server->Name.c_str() : "", server ? static_cast<int>(server->ServerID) : 0,
                                 error.c_str(), "");
                  });
}

}  // namespace

void StartPop3Client(int serverIndex, int connection) {
    if (!StartWorkerThread("POP3 client",
                           [serverIndex, connection] { Pop3ClientBody(serverIndex, connection); })) {
        LogPrintf(-1, "Failed to start POP3 client thread\n");
        Pop3ClientStarted().Set();
        PostMainWindow(WM_CLIENT_DONE, 0);
    }
}

}  // namespace qelta
