// MainWindowProc - the core's message handlers, one table entry each.
#include "core/MainWindowProc.h"

#include <string>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/SettingsReload.h"
#include "core/MainWindow.h"
#include "core/StartupHooks.h"
#include "core/TrayState.h"
#include "platform/ControlChannel.h"

namespace qelta {

namespace {

// Answers the main window's messages with small handlers that pass the work to the tray, the hooks
// or the log. InstallWindowHandlers fills the window's table from kHandlers, then from the
// handlers the hooks supply. A control line arrives as WM_COPYDATA and goes through
// HandleControlCommand to RunControlLine, with a WindowControlActions object whose methods mostly
// run the tray commands that WM_COMMAND also runs. Function hooks may be unset and are tested
// before each call; without one the step is skipped or a default such as empty counts is used.
MessageCounts Counts() {
    auto& h = Hooks();
    return h.messageCounts ? h.messageCounts() : MessageCounts{};
}

// Without a hook the answer is false, which the icon tick then gets as its online state.
bool CycleOnline() {
    auto& h = Hooks();
    return h.cycleOnline && h.cycleOnline();
}

intptr_t OnCreate(MainWindow& w, const WindowMessage&) {
    // Posted, so the icon is handled once the message loop runs, after Create has returned.
    w.Post(WM_SHOW_ICON, 1);
    w.SetTimer(TIMER_SCHEDULE, TIMER_SCHEDULE_PERIOD_MS);
    w.SetTimer(TIMER_ICON, TIMER_ICON_PERIOD_MS);
    if (Hooks().startHousekeeper) Hooks().startHousekeeper();
    return 0;
}

// Runs inside MainWindow::Destroy, before the window stops taking messages. The icon goes through
// a direct call, because a posted WM_SHOW_ICON would be dropped with the queue.
intptr_t OnDestroy(MainWindow& w, const WindowMessage&) {
    if (Hooks().hangUp) Hooks().hangUp();
    Tray().ShowIcon(false, Counts());
    w.KillTimer(TIMER_SCHEDULE);
    w.KillTimer(TIMER_ICON);
    // Makes GetMessage return false, so Run ends with code 0.
    w.PostQuit(0);
    return 0;
}

intptr_t OnClose(MainWindow&, const WindowMessage&) {
    // Only the shutdown command ends the server.
    LogPrintf(3, "Got WM_CLOSE - Ignoring!\n");
    return 0;
}

intptr_t OnShutdownServer(MainWindow& w, const WindowMessage&) {
    // Runs OnDestroy within this call and then drops what is still queued.
    w.Destroy();
    return 0;
}

intptr_t OnCopyData(MainWindow& w, const WindowMessage& m) {
    // The marker travels in lParam. The result goes back to the sender as the value of its Send.
    return HandleControlCommand(w, static_cast<uint32_t>(m.lParam), m.text);
}

intptr_t OnTimer(MainWindow& w, const WindowMessage& m) {
    // Looked at on every timer message, whichever timer it is, so the 500 ms icon timer sets the
    // pace of retries.
    if (Tray().TakeRetry()) w.Post(WM_SHOW_ICON, 1);
    if (m.wParam == TIMER_SCHEDULE) {
        if (Hooks().scheduleTick) Hooks().scheduleTick();
    } else if (m.wParam == TIMER_ICON) {
        Tray().IconTick(Counts(), CycleOnline());
    }
    return 0;
}

intptr_t OnShowIcon(MainWindow&, const WindowMessage& m) {
    Tray().ShowIcon(m.wParam != 0, Counts());
    return 0;
}

intptr_t OnTrayNotify(MainWindow& w, const WindowMessage& m) {
    HandleTrayNotify(w, m.wParam, m.lParam);
    return 0;
}

intptr_t OnCommand(MainWindow& w, const WindowMessage& m) {
    // Only the low 16 bits select the command: 0x10005 runs command 5.
    RunTrayCommand(w, static_cast<uint32_t>(m.wParam & 0xFFFF));
    return 0;
}

intptr_t OnLogText(MainWindow&, const WindowMessage& m) {
    // wParam is the log level. The text goes through "%s", so a percent sign in it is printed and
    // not taken as a format.
    LogPrintf(static_cast<int>(m.wParam), "%s", m.text.c_str());
    return 0;
}

intptr_t OnUpdateStatus(MainWindow&, const WindowMessage&) {
    if (Hooks().refreshStatus) Hooks().refreshStatus();
    return 0;
}

intptr_t OnTimeChange(MainWindow& w, const WindowMessage&) {
    if (Hooks().timeChanged) {
        // Held only while the hook runs, and released before the status refresh below.
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        Hooks().timeChanged();
    }
    return OnUpdateStatus(w, WindowMessage{});
}

// Until the connection manager installs its own handlers, a request to
// connect is only recorded.
intptr_t OnRasConnect(MainWindow&, const WindowMessage& m) {
    LogPrintf(2, "Connect request for connection %d - no connection manager\n",
              static_cast<int>(m.wParam));
    return 0;
}

intptr_t OnRasDisconnected(MainWindow&, const WindowMessage& m) {
    LogPrintf(2, "Hangup request (%d) - no connection manager\n", static_cast<int>(m.wParam));
    return 0;
}

// Gives the same 0 that Dispatch returns for a message without a handler.
intptr_t Ignore(MainWindow&, const WindowMessage&) { return 0; }

struct HandlerEntry {
    uint32_t message;
    intptr_t (*handler)(MainWindow&, const WindowMessage&);
};

constexpr HandlerEntry kHandlers[] = {
    {WM_CREATE, OnCreate},
    {WM_DESTROY, OnDestroy},
    {WM_CLOSE, OnClose},
    {WM_SHUTDOWN_SERVER, OnShutdownServer},
    {WM_COPYDATA, OnCopyData},
    {WM_TIMER, OnTimer},
    {WM_SHOW_ICON, OnShowIcon},
    {WM_TRAY_NOTIFY, OnTrayNotify},
    {WM_COMMAND, OnCommand},
    {WM_LOG_TEXT, OnLogText},
    {WM_UPDATE_STATUS, OnUpdateStatus},
    {WM_TIMECHANGE, OnTimeChange},
    {WM_RASCONNECT, OnRasConnect},
    {WM_RASDISCONNECTED, OnRasDisconnected},
    {WM_MENU_DONE, Ignore},
    {WM_RASDIALEVENT, Ignore},
};

}  // namespace

// The tray command runs within the call, on the calling thread; only ShowIcon below goes through
// the queue.
void WindowControlActions::Shutdown() { RunTrayCommand(window_, kCmdShutdown); }
void WindowControlActions::OpenProperties() { RunTrayCommand(window_, kCmdProperties); }
void WindowControlActions::OpenStatus() { RunTrayCommand(window_, kCmdOpenStatus); }
void WindowControlActions::ConnectAllPrimary() { RunTrayCommand(window_, kCmdConnectAllPrimary); }
void WindowControlActions::ConnectAll() { RunTrayCommand(window_, kCmdConnectAll); }
// The qualified name is needed: without it the method would call itself.
bool WindowControlActions::ConnectionInUse(int index) { return qelta::ConnectionInUse(index); }

void WindowControlActions::Connect(int index) {
    // Connections have consecutive command numbers, so index 2 runs kCmdConnectFirst + 2.
    RunTrayCommand(window_, kCmdConnectFirst + static_cast<uint32_t>(index));
}

void WindowControlActions::ShowIcon(bool show) { window_.Post(WM_SHOW_ICON, show ? 1 : 0); }

void WindowControlActions::TestIncoming() {
    auto& h = Hooks();
    if (h.testIncoming) {
        h.testIncoming();
    } else {
        LogPrintf(2, "Test of incoming mail not run - no router\n");
    }
}

void WindowControlActions::Reload() { ReloadSettings(); }

uint32_t HandleControlCommand(MainWindow& window, uint32_t marker, std::string_view line) {
    // A frame with another marker is answered 0 and is neither logged nor run.
    if (marker != kControlFrameMarker) return 0;
    // A string_view need not end in a null, which "%s" requires, hence the copy. The log shows at
    // most 100 characters, but the whole line is run.
    const std::string text(line);
    LogPrintf(2, "Command Line - \"%.100s\"\n", text.c_str());
    WindowControlActions actions(window);
    return RunControlLine(line, actions);
}

void InstallWindowHandlers(MainWindow& window) {
    for (const auto& e : kHandlers) window.SetHandler(e.message, e.handler);
    // Must come second: SetHandler replaces, so a hook's handler for WM_RASCONNECT, for example,
    // takes the place of the one that only logs.
    for (const auto& [message, handler] : Hooks().messageHandlers) window.SetHandler(message, handler);
}

}  // namespace qelta
