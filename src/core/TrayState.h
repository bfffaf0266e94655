// TrayState - the tray icon's state, its menu and the menu's commands.
//
// There is no notification area here: the console shows the icon index as
// its favicon, the tip as its title and the menu as buttons, and sends the
// same command ids. This file keeps what the icon would show and carries
// out the commands, so the behaviour is the same whether a command comes
// from the console, a control command or a test.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/StartupHooks.h"

namespace qelta {

class MainWindow;

// Menu command ids.
constexpr uint32_t kCmdProperties = 40003;
constexpr uint32_t kCmdShutdown = 40004;
constexpr uint32_t kCmdOpenStatus = 40005;
constexpr uint32_t kCmdHangup = 40007;
constexpr uint32_t kCmdConnectFirst = 40008;   // + connection index 0-9
constexpr uint32_t kCmdConnectLast = 40017;
constexpr uint32_t kCmdConnectAll = 40018;
constexpr uint32_t kCmdConnectAllPrimary = 40019;
constexpr uint32_t kCmdHelp = 40020;

// Connection selectors of the schedule.
constexpr uint32_t kSelectAllConnections = 0x1FF8;
constexpr uint32_t kSelectPrimaryConnections = 4;

// Mouse messages in WM_TRAY_NOTIFY's lParam.
constexpr intptr_t kTrayLeftDoubleClick = 515;
constexpr intptr_t kTrayRightButtonDown = 516;

constexpr int kTrayIconCount = 12;

struct TraySnapshot {
    bool shown = false;
    bool retryAdd = false;
    int lastIcon = 0;
    std::string tip;
};

// Icon for a TIMER_ICON tick: +3 with incoming mail, +6 with outgoing mail,
// and while a cycle is online a phase of 1 or 2 that alternates each tick.
int ChooseTrayIcon(int lastIcon, MessageCounts counts, bool cycleOnline);
// "In:%d-Out:%d".
std::string FormatTrayTip(MessageCounts counts);

class TrayState {
public:
    // WM_SHOW_ICON: add (replacing an icon already shown) or remove.
    void ShowIcon(bool add, MessageCounts counts);
    // Before each timer's work: true (and the flag cleared) when adding
    // failed earlier and WM_SHOW_ICON (1) must be posted again.
    bool TakeRetry();
    // TIMER_ICON: true when the icon changed.
    bool IconTick(MessageCounts counts, bool cycleOnline);
    void SetTip(MessageCounts counts);
    // The console reports whether it can show the icon; adding fails while
    // it cannot (nothing is connected before the console exists: shown).
    void SetShellAvailable(std::function<bool()> available);
    TraySnapshot Snapshot() const;
    void ResetForTesting();

private:
    mutable std::mutex mutex_;
    TraySnapshot state_;
    std::function<bool()> shellAvailable_;
};

TrayState& Tray();

struct MenuItem {
    std::string text;        // empty for a separator
    uint32_t command = 0;
    bool enabled = true;
    bool isDefault = false;
    std::vector<MenuItem> submenu;
};

struct TrayMenuInputs {
    bool allowMenuDial = false;
    bool allowMenuShutdown = true;
    bool holdsDialUpSession = false;
    struct Connection {
        int index;
        std::string name;
        bool primary;
    };
    std::vector<Connection> inUse;   // connections used by a mail server, by index
};

// The pop-up menu as it would be shown now.
std::vector<MenuItem> BuildTrayMenu(const TrayMenuInputs& in);
// The inputs from the current settings and connection state.
TrayMenuInputs CurrentTrayMenuInputs();

// WM_TRAY_NOTIFY: a double click opens the status, a right click builds the
// menu (kept for the console, then WM_MENU_DONE is posted).
void HandleTrayNotify(MainWindow& window, intptr_t wParam, intptr_t lParam);
// The menu last built by a right click.
std::vector<MenuItem> LastTrayMenu();

// WM_COMMAND: runs a menu command; false for an unknown id.
bool RunTrayCommand(MainWindow& window, uint32_t command);

// Whether connection `index` is used by a mail server (the connection
// manager's answer when it is installed).
bool ConnectionInUse(int index);

}  // namespace qelta
