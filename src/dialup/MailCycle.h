// MailCycle - one use of a connection: start the provider clients, count
// them back in, and release the connection when nothing runs any more and
// no remote session holds the link.
//
// All cycle state lives on the main thread. Client threads report only by
// posting WM_CLIENT_DONE; mail queued on another thread asks for immediate
// sending by posting WM_SEND_IMMEDIATE, so the count of running clients is
// never changed off the main thread. The clients are started through
// CycleClients, which tests replace with stand-ins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/MainWindow.h"

namespace qelta {

// Posted by the store's immediate-send check (any thread).
constexpr uint32_t WM_SEND_IMMEDIATE = WM_USER + 30;

// What the cycle starts and asks; the clients' threads and the socket
// layer's count unless a test puts stand-ins here.
struct CycleClients {
    std::function<void(int serverIndex)> startPop3;
    std::function<void(int connection)> startSmtp;
    std::function<int32_t()> remoteConnections;
};

// How long the main thread waits for a POP3 client to take its lock.
constexpr uint32_t kPop3StartWaitMs = 5000;

class MailCycle {
public:
    MailCycle();

    void ScheduleCheck();                   // first work of each schedule tick
    void OnRasConnected();                  // after the connection part
    void OnClientDone(intptr_t wParam);
    void ImmediateSend();
    // WM_RASCONNECT (connecting) and WM_RASDISCONNECTED: the link of this
    // cycle is new or gone; running clients end on their own.
    void ResetForNewLink(bool connecting);

    bool CycleOnline() const { return online_.load(); }

    int CurrentMailServer = -1;
    int32_t ClientCount = 0;
    bool ClientsStarted = false;
    bool SmtpStarted = false;

    CycleClients clients;
    void ResetForTesting();

private:
    // The next enabled mail server after `after` that uses the current
    // connection; -1 when none (or no valid current connection).
    int NextMailServer(int after) const;
    void StartSmtp(int connection);
    void Release();
    void TouchPollTime();

    std::atomic<bool> online_{false};
};

MailCycle& Cycle();

}  // namespace qelta
