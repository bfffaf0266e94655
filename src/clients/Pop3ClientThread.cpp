// Pop3ClientThread - the POP3 client's thread and its contract with the cycle.
#include <cstdlib>
#include <mutex>
#include <string>

#include "clients/MailClients.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"

namespace qelta {
namespace {

constexpr uint32_t kDefaultWaitSeconds = 15;

// "*<seconds>": wait for a session to arrive over the link, collect nothing.
void RunWaitingEntry(const std::string& server) {
    uint32_t seconds = kDefaultWaitSeconds;
    if (server.size() > 1) {
        char* end = nullptr;
        unsigned long v = std::strtoul(server.c_str() + 1, &end, 10);
        if (end != nullptr && *end == '\0' && v > 0 && v < 86400) seconds = static_cast<uint32_t>(v);
    }
    SmtpArrivalEvent().Wait(seconds * 1000);
}

void Pop3ClientBody(int serverIndex) {
    std::unique_lock<std::recursive_mutex> busy(Pop3ClientBusy(), std::try_to_lock);
    if (!busy.owns_lock()) {
        LogPrintf(1, "Pop Client - Already Running\n");
        Pop3ClientStarted().Set();
        PostMainWindow(WM_CLIENT_DONE, 0);
        return;
    }
    Pop3ClientStarted().Set();
    auto settings = GetSettings();
    if (serverIndex >= 0 && static_cast<size_t>(serverIndex) < settings->MailServers.size()) {
        const std::string& server = settings->MailServers[static_cast<size_t>(serverIndex)].Pop3Server;
        if (!server.empty() && server[0] == '*') RunWaitingEntry(server);
        // A provider session is collected here once the POP3 client exists.
    }
    busy.unlock();
    PostMainWindow(WM_CLIENT_DONE, 0);
}

}  // namespace

void StartPop3Client(int serverIndex) {
    if (!StartWorkerThread("POP3 client", [serverIndex] { Pop3ClientBody(serverIndex); })) {
        LogPrintf(-1, "Failed to start POP3 client thread\n");
        Pop3ClientStarted().Set();
        PostMainWindow(WM_CLIENT_DONE, 0);
    }
}

}  // namespace qelta
