// StartupHooks - where the subsystems above the core plug into start-up,
// the main window and shutdown.
//
// The core starts and stops the process but does not know the user list,
// the servers or the connection manager. Each of those fills in its slots
// here before start-up runs (main.cpp calls their install functions); an
// empty slot does nothing, so the core runs on its own. Slots are filled
// only before the first thread starts and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/MainWindow.h"

namespace qelta {

// The six local servers, in start-up order.
enum class ServerKind { Pop3, Smtp, Password, Admin, Finger, Ldap };
constexpr size_t kServerKinds = 6;

struct ServerHooks {
    std::function<void()> start;   // sets up the listener (logs/boxes its own errors)
    std::function<void()> stop;    // stops the listener: shutdown() then close()
};

// A connection's run-time state as the connection manager sees it.
struct ConnectionStatus {
    bool online = false;      // the connection in use now
    int pending = 0;          // 0 none, 1 normal, other automatic
    int redialAttempt = 0;    // current redial attempt
};

struct MessageCounts {
    uint32_t incoming = 0;
    uint32_t outgoing = 0;
};

struct StartupHooks {
    // Start-up, in the order they run.
    std::function<void()> loadUsers;
    std::function<void()> loadMappings;
    std::function<void()> loadLists;
    std::function<void()> setSummaryLogPath;
    std::function<void()> buildSchedule;
    std::function<void()> loadForwarding;
    std::function<void()> startHousekeeper;      // from the window's WM_CREATE
    std::array<ServerHooks, kServerKinds> servers;
    ServerHooks console;                         // the web console, started after the six
    std::function<void()> countMessages;
    std::function<void()> detectLocalAddresses;
    std::function<void()> clearStaleLocks;

    // Main window.
    std::map<uint32_t, MainWindow::Handler> messageHandlers;  // override the core's
    std::function<void()> scheduleTick;          // TIMER_SCHEDULE work
    std::function<void()> timeChanged;           // WM_TIMECHANGE: recompute the next run
    std::function<MessageCounts()> messageCounts;
    std::function<bool()> cycleOnline;           // a mail cycle holds a connection

    // Connections (the connection manager).
    std::function<bool(int index)> connectionInUse;   // default: used by a mail server
    std::function<void(int index)> selectConnection;  // mark selected, reset attempts
    std::function<void(uint32_t selector)> selectConnections;
    std::function<void()> clearConnections;      // hang-up: redial times, attempts, selection
    std::function<ConnectionStatus(int index)> connectionStatus;  // default: idle
    std::function<bool()> holdsDialUpSession;
    std::function<void()> hangUp;                // on WM_DESTROY

    // Console (stands in for the status window and properties sheet).
    std::function<void()> openProperties;        // runs behind the logon; ConfigLock held
    std::function<void()> openStatus;
    std::function<void()> refreshStatus;
    std::function<void()> closeStatus;
    // The status window's "Connection :" and "Next Poll :" texts (main thread).
    std::function<std::string()> statusStateText;
    std::function<std::string()> nextPollText;
    // After the settings were read again (/RELOAD, SIGHUP): the schedule and
    // whatever else was built from them at start.
    std::function<void()> settingsReloaded;
    std::function<void()> openHelp;

    // Router: the TESTIN command.
    std::function<void()> testIncoming;

    // Shutdown.
    std::function<void()> closeSessions;         // shut down the sockets of open sessions
    std::function<void()> unloadDialUp;
    std::function<void()> killChildren;
    // Waits up to ms for the housekeeper to end; true when it has.
    std::function<bool(uint32_t ms)> joinHousekeeper;
};

StartupHooks& Hooks();

// Convenience for the listener framework.
void RegisterServerStarter(ServerKind kind, std::function<void()> start,
                           std::function<void()> stop);

// Tests only: empties every slot.
void ResetHooksForTesting();

}  // namespace qelta
