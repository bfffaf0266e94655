// TrayState - icon state, menu building and menu commands.
#include "core/TrayState.h"

#include <cstdio>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "platform/Shell.h"

namespace qelta {

namespace {

constexpr const char* kPropertiesBusy =
    "The Properties are currently busy. Please try again in a couple of seconds.";

std::mutex gMenuMutex;
std::vector<MenuItem> gLastMenu;

MenuItem Item(const char* text, uint32_t command, bool enabled = true) {
    MenuItem m;
    m.text = text;
    m.command = command;
    m.enabled = enabled;
    return m;
}

MenuItem Separator() { return MenuItem{}; }

MenuItem ConnectItem(const TrayMenuInputs& in) {
    if (in.holdsDialUpSession) return Item("&Connect Now", kCmdConnectFirst, false);
    if (in.inUse.size() > 1) {
        MenuItem sub = Item("&Connect Now", 0);
        sub.submenu.push_back(Item("All", kCmdConnectAll));
        bool anyPrimary = false;
        for (const auto& c : in.inUse) anyPrimary = anyPrimary || c.primary;
        if (anyPrimary) sub.submenu.push_back(Item("All Primary", kCmdConnectAllPrimary));
        sub.submenu.push_back(Separator());
        for (const auto& c : in.inUse) {
            char text[128];
            std::snprintf(text, sizeof text, "%d: %.90s", c.index + 1, c.name.c_str());
            sub.submenu.push_back(Item(text, kCmdConnectFirst + static_cast<uint32_t>(c.index)));
        }
        return sub;
    }
    // One connection or none: a plain item for the last one found.
    const int index = in.inUse.empty() ? 0 : in.inUse.back().index;
    return Item("&Connect Now", kCmdConnectFirst + static_cast<uint32_t>(index));
}

void OpenProperties() {
    std::unique_lock<std::recursive_mutex> lock(ConfigLock(), std::try_to_lock);
    while (!lock.owns_lock()) {
        if (ShellMessageBox(kPropertiesBusy, "QELTA", MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY) {
            return;
        }
        lock.try_lock();
    }
    auto& h = Hooks();
    if (!h.openProperties) {
        LogPrintf(2, "Properties not opened - the console is not available\n");
        return;
    }
    PlaySoundEvent("QELTAAdminLogon");
    h.openProperties();
}

void Connect(MainWindow& window, int index) {
    auto& h = Hooks();
    if (h.selectConnection) h.selectConnection(index);
    window.Post(WM_RASCONNECT, index);
}

void ConnectBy(MainWindow& window, uint32_t selector) {
    auto& h = Hooks();
    if (h.selectConnections) h.selectConnections(selector);
    window.Post(WM_RASCONNECT, -1);
}

}  // namespace

int ChooseTrayIcon(int lastIcon, MessageCounts counts, bool cycleOnline) {
    int phase = 0;
    if (cycleOnline) {
        const bool firstPhase = lastIcon == 1 || lastIcon == 4 || lastIcon == 7 || lastIcon == 10;
        phase = firstPhase ? 2 : 1;
    }
    return phase + (counts.incoming > 0 ? 3 : 0) + (counts.outgoing > 0 ? 6 : 0);
}

std::string FormatTrayTip(MessageCounts counts) {
    // The string table's tip text, as a literal so the format is checked.
    char buf[64];
    std::snprintf(buf, sizeof buf, "In:%d-Out:%d", static_cast<int32_t>(counts.incoming),
                  static_cast<int32_t>(counts.outgoing));
    return buf;
}

void TrayState::ShowIcon(bool add, MessageCounts counts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!add) {
        if (state_.shown) {
            LogPrintf(3, "Hide Icon\n");
            state_.shown = false;
        }
        return;
    }
    state_.shown = false;  // an icon already shown is removed first
    if (shellAvailable_ && !shellAvailable_()) {
        state_.retryAdd = true;
        return;
    }
    state_.retryAdd = false;
    state_.shown = true;
    state_.lastIcon = 0;
    state_.tip = FormatTrayTip(counts);
}

bool TrayState::TakeRetry() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool retry = state_.retryAdd;
    state_.retryAdd = false;
    return retry;
}

bool TrayState::IconTick(MessageCounts counts, bool cycleOnline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.shown) return false;
    const int icon = ChooseTrayIcon(state_.lastIcon, counts, cycleOnline);
    if (icon == state_.lastIcon) return false;
    state_.lastIcon = icon;
    return true;
}

void TrayState::SetTip(MessageCounts counts) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.tip = FormatTrayTip(counts);
}

void TrayState::SetShellAvailable(std::function<bool()> available) {
    std::lock_guard<std::mutex> lock(mutex_);
    shellAvailable_ = std::move(available);
}

TraySnapshot TrayState::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void TrayState::ResetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = TraySnapshot{};
    shellAvailable_ = nullptr;
}

TrayState& Tray() {
    static TrayState* tray = new TrayState;
    return *tray;
}

std::vector<MenuItem> BuildTrayMenu(const TrayMenuInputs& in) {
    std::vector<MenuItem> menu;
    menu.push_back(Item("&Help", kCmdHelp));
    menu.push_back(Separator());
    menu.push_back(Item("&Properties...", kCmdProperties));
    MenuItem status = Item("&Open Status...", kCmdOpenStatus);
    status.isDefault = true;
    menu.push_back(status);
    menu.push_back(Separator());
    if (in.allowMenuDial) {
        menu.push_back(ConnectItem(in));                               // position 5
        menu.push_back(Item("&Hangup Now", kCmdHangup, in.holdsDialUpSession));
        menu.push_back(Separator());
    }
    menu.push_back(Item("&Shutdown Server", kCmdShutdown, in.allowMenuShutdown));
    return menu;
}

bool ConnectionInUse(int index) {
    if (index < 0 || index >= static_cast<int>(ConnectionCount())) return false;
    auto& h = Hooks();
    if (h.connectionInUse) return h.connectionInUse(index);
    return ConnectionUseCount(*GetSettings(), static_cast<uint32_t>(index)) > 0;
}

TrayMenuInputs CurrentTrayMenuInputs() {
    const auto settings = GetSettings();
    TrayMenuInputs in;
    in.allowMenuDial = settings->AllowMenuDial != 0;
    in.allowMenuShutdown = settings->AllowMenuShutdown != 0;
    auto& h = Hooks();
    in.holdsDialUpSession = h.holdsDialUpSession && h.holdsDialUpSession();
    for (int i = 0; i < static_cast<int>(ConnectionCount()); ++i) {
        if (!ConnectionInUse(i)) continue;
        const auto& c = settings->Connections[static_cast<size_t>(i)];
        in.inUse.push_back({i, c.Name, c.Primary != 0});
    }
    return in;
}

void HandleTrayNotify(MainWindow& window, intptr_t wParam, intptr_t lParam) {
    if (wParam != 0) return;
    if (lParam == kTrayLeftDoubleClick) {
        RunTrayCommand(window, kCmdOpenStatus);
    } else if (lParam == kTrayRightButtonDown) {
        auto menu = BuildTrayMenu(CurrentTrayMenuInputs());
        {
            std::lock_guard<std::mutex> lock(gMenuMutex);
            gLastMenu = std::move(menu);
        }
        window.Post(WM_MENU_DONE);
    }
}

std::vector<MenuItem> LastTrayMenu() {
    std::lock_guard<std::mutex> lock(gMenuMutex);
    return gLastMenu;
}

bool RunTrayCommand(MainWindow& window, uint32_t command) {
    auto& h = Hooks();
    if (command >= kCmdConnectFirst && command <= kCmdConnectLast) {
        Connect(window, static_cast<int>(command - kCmdConnectFirst));
        return true;
    }
    switch (command) {
        case kCmdProperties:
            OpenProperties();
            return true;
        case kCmdShutdown:
            SetShuttingDown();
            window.Post(WM_SHUTDOWN_SERVER);
            return true;
        case kCmdOpenStatus:
            if (h.openStatus) {
                h.openStatus();
            } else {
                LogPrintf(2, "Status not opened - the console is not available\n");
            }
            return true;
        case kCmdHangup:
            if (h.clearConnections) h.clearConnections();
            window.Post(WM_RASDISCONNECTED, 1);
            return true;
        case kCmdConnectAll:
            ConnectBy(window, kSelectAllConnections);
            return true;
        case kCmdConnectAllPrimary:
            ConnectBy(window, kSelectPrimaryConnections);
            return true;
        case kCmdHelp:
            if (h.openHelp) {
                h.openHelp();
            } else {
                LogPrintf(2, "Help not opened - the console is not available\n");
            }
            return true;
        default:
            return false;
    }
}

}  // namespace qelta
