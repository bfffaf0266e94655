// MailCycle - the schedule check, client accounting, immediate sending and
// the release of the connection.
#include "dialup/MailCycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "clients/CycleTally.h"
#include "clients/MailClients.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "dialup/ConnectionManager.h"
#include "dialup/DialUpTexts.h"
#include "dialup/ExternalCommand.h"
#include "dialup/Scheduler.h"
#include "net/ConnectionCount.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "servers/SmtpUrgent.h"
#include "store/Counters.h"

namespace qelta {
namespace {

namespace t = dialup_text;

// Urgent mail: send only, over connection 0.
constexpr uint32_t kUrgentSelector = 0x000A;

bool ValidConnection(int index) { return index >= 0 && index < static_cast<int>(ConnectionCount()); }

}  // namespace

MailCycle::MailCycle() { ResetForTesting(); }

void MailCycle::ResetForTesting() {
    CurrentMailServer = -1;
    ClientCount = 0;
    ClientsStarted = false;
    SmtpStarted = false;
    online_.store(false);
    clients.startPop3 = [](int i) { StartPop3Client(i, Connections().CurrentConnection); };
    clients.startSmtp = [](int c) { StartSmtpClient(c); };
    clients.remoteConnections = [] { return RemoteConnectionCount(); };
}

MailCycle& Cycle() {
    static MailCycle cycle;
    return cycle;
}

void MailCycle::ResetForNewLink(bool connecting) {
    if (connecting) CurrentMailServer = -1;
    ClientsStarted = false;
}

int MailCycle::NextMailServer(int after) const {
    const int connection = Connections().CurrentConnection;
    if (!ValidConnection(connection)) return -1;
    const auto settings = GetSettings();
    const auto& servers = settings->MailServers;
    for (size_t i = static_cast<size_t>(after + 1); i < servers.size(); ++i) {
        if (servers[i].Enable != 0 && (servers[i].UseConnections & (1u << connection)) != 0)
            return static_cast<int>(i);
    }
    return -1;
}

void MailCycle::StartSmtp(int connection) {
    ++ClientCount;
    clients.startSmtp(connection);
}

void MailCycle::ScheduleCheck() {
    Scheduler& scheduler = GetScheduler();
    NextRun next;
    uint32_t mode = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        next = scheduler.Next();
        mode = scheduler.Mode();
    }
    const bool urgent = UrgentPending();
    const bool due = next.time != 0 && LocalCalendarMs(GetClock().Local()) >= next.time;
    if ((mode == 0 && !urgent) || (!due && !urgent)) return;

    RecountOutgoing();
    const int32_t outgoing = OutgoingCount();
    ConnectionManager& conn = Connections();
    if (TakeUrgentPending()) {
        if (outgoing > 0) {
            LogPrintf(3, t::kSendUrgent);
            conn.SelectConnections(kUrgentSelector);
            PostMainWindow(WM_RASCONNECT, -1);
        }
    } else if (next.type & 0x0001) {
        LogPrintf(3, t::kCheckingIncoming, static_cast<int>(next.type));
        conn.SelectConnections(next.type);
        PostMainWindow(WM_RASCONNECT, -1);
    } else if (outgoing < static_cast<int64_t>(ThresholdOf(next.type, GetSettings()->OutgoingMailTrigger))) {
        LogPrintf(3, t::kQueueEmpty);
    } else {
        LogPrintf(3, t::kCheckOutgoing, static_cast<int>(next.type));
        conn.SelectConnections(next.type);
        PostMainWindow(WM_RASCONNECT, -1);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        scheduler.ComputeNextRun();
    }
    PostMainWindow(WM_UPDATE_STATUS);
}

void MailCycle::OnRasConnected() {
    const auto settings = GetSettings();
    const int connection = Connections().CurrentConnection;
    const int server = NextMailServer(CurrentMailServer);
    if (server < 0) {
        // Nothing to collect. The queue is still sent: at once here, or
        // by the end-of-cycle handling when clients run one after another;
        // a link brought up and released unused would leave mail waiting.
        if (settings->SequentialISPConnection == 0 && ValidConnection(connection)) {
            ++ClientCount;
            SmtpStarted = true;
            ClientsStarted = true;
            clients.startSmtp(connection);
        } else {
            ++ClientCount;
            PostMainWindow(WM_CLIENT_DONE, 0);
        }
        online_.store(true);
    } else {
        CurrentMailServer = server;
        LogPrintf(1, t::kMailServerConnected, server);
        const bool sequential = settings->SequentialISPConnection != 0;
        ClientCount += sequential ? 1 : 2;
        SmtpStarted = false;
        ClientsStarted = true;
        Pop3ClientStarted().Reset();
        clients.startPop3(server);
        if (!Pop3ClientStarted().Wait(kPop3StartWaitMs)) LogPrintf(0, t::kPop3FailedToStart);
        if (sequential) {
            LogPrintf(1, t::kNotStartingSmtp);
        } else {
            clients.startSmtp(connection);
            SmtpStarted = true;
        }
        online_.store(true);
    }
    PostMainWindow(WM_UPDATE_STATUS);
}

void MailCycle::OnClientDone(intptr_t wParam) {
    bool idle = false;
    if (wParam != 0) {
        idle = ClientCount == 0 && ClientsStarted;
    } else {
        if (ClientCount > 0) {
            --ClientCount;
        } else {
            LogPrintf(-1, t::kClientCountBelowZero);
        }
        LogPrintf(3, t::kCheckingMore);
        std::unique_lock<std::recursive_mutex> busy(Pop3ClientBusy(), std::try_to_lock);
        if (!busy.owns_lock()) {
            LogPrintf(1, t::kPop3Busy);
        } else {
            busy.unlock();
            const int server = NextMailServer(CurrentMailServer);
            if (server >= 0) {
                CurrentMailServer = server;
                LogPrintf(1, t::kMailServerConnected, server);
                ++ClientCount;
                clients.startPop3(server);
            }
        }
        LogPrintf(3, t::kRunningClientCount, ClientCount);
        if (ClientCount != 0) {
            LogPrintf(2, t::kStillRunning);
        } else {
            const int connection = Connections().CurrentConnection;
            // Only a cycle with a connection sends sequentially; an immediate
            // send that ends while no connection is current has no link.
            if (GetSettings()->SequentialISPConnection != 0 && !SmtpStarted && ValidConnection(connection)) {
                LogPrintf(1, t::kSequentialSmtp);
                StartSmtp(connection);
                SmtpStarted = true;
            }
            if (ClientCount == 0) {
                LogPrintf(1, t::kClientsFinished);
                const CycleCounts counts = TakeCycleCounts();
                LogPrintf(0, t::kCycleSummary, counts.collected, counts.sent,
                          static_cast<int>(OutgoingCount()));
                CurrentMailServer = -1;
                // The next cycle sends again even when it has no POP3 client.
                SmtpStarted = false;
                idle = true;
                TouchPollTime();
                PostMainWindow(WM_UPDATE_STATUS);
            } else {
                LogPrintf(2, t::kStillRunning);
            }
        }
    }
    if (idle && online_.load()) {
        const int32_t remote = clients.remoteConnections();
        LogPrintf(2, t::kClientsIdle, static_cast<long>(remote));
        if (remote < 1) Release();
    }
}

void MailCycle::Release() {
    RunExternalCommand(GetSettings()->PreDisconnect, true);
    Connections().ReleaseAfterCycle();
    online_.store(false);
    PostMainWindow(WM_UPDATE_STATUS);
}

void MailCycle::TouchPollTime() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    const std::string path = JoinPath(GetSettings()->BasePath, t::kPollTimeName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

void MailCycle::ImmediateSend() {
    LogPrintf(3, t::kAttemptRestart);
    ConnectionManager& conn = Connections();
    const auto settings = GetSettings();
    if (conn.CurrentConnection == -1) {
        for (int i = 0; i < static_cast<int>(ConnectionCount()); ++i) {
            const ConnectionConfig& c = settings->Connections[static_cast<size_t>(i)];
            if (c.Use != 0 || !conn.InUse(i)) continue;
            std::unique_lock<std::recursive_mutex> busy(SmtpClientBusy(), std::try_to_lock);
            if (busy.owns_lock()) {
                busy.unlock();
                LogPrintf(2, t::kImmediateLan);
                StartSmtp(i);
            }
            return;
        }
        for (int i = 0; i < static_cast<int>(ConnectionCount()); ++i) {
            if (settings->Connections[static_cast<size_t>(i)].Primary == 0 || !conn.InUse(i)) continue;
            LogPrintf(2, t::kResetAutoconnectImmediate);
            conn.Connections[static_cast<size_t>(i)].AutoConnectTick = 0;
            return;
        }
        LogPrintf(0, t::kDontKnowImmediate);
        return;
    }
    std::unique_lock<std::recursive_mutex> busy(SmtpClientBusy(), std::try_to_lock);
    if (!busy.owns_lock()) {
        LogPrintf(3, t::kSmtpAlreadyBusy);
        return;
    }
    busy.unlock();
    LogPrintf(2, t::kRestartSmtp);
    StartSmtp(conn.CurrentConnection);
}

}  // namespace qelta
