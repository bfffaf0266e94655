// DialUpStartup - the dial-up subsystem's hooks (see DialUpStartup.h).
#include "dialup/DialUpStartup.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "core/StringTable.h"
#include "dialup/ConnectionManager.h"
#include "dialup/DialUpTexts.h"
#include "dialup/ExternalCommand.h"
#include "dialup/MailCycle.h"
#include "dialup/PhoneBook.h"
#include "dialup/PhoneBookDialUp.h"
#include "dialup/Scheduler.h"
#include "store/StoreNotify.h"

namespace qelta {
namespace {

// Asks the main thread, which alone touches the connection table, for one
// connection's state (the administration server's CONN STATUS). The answer
// is packed: bit 0 answered, bit 1 online, bits 2-3 the pending mark,
// bits 8 and up the redial attempt + 1.
constexpr uint32_t WM_CONNECTION_STATUS = WM_USER + 31;

intptr_t OnConnectionStatus(MainWindow&, const WindowMessage& m) {
    const int index = static_cast<int>(m.wParam);
    ConnectionManager& conn = Connections();
    if (index < 0 || index >= static_cast<int>(conn.Connections.size())) return 0;
    const ConnectionRuntime& rt = conn.Connections[static_cast<size_t>(index)];
    const intptr_t selection = rt.Selection < 0 ? 0 : (rt.Selection > 3 ? 3 : rt.Selection);
    return 1 | (conn.CurrentConnection == index ? 2 : 0) | selection << 2 |
           static_cast<intptr_t>(rt.Attempt + 1) << 8;
}

ConnectionStatus AskConnectionStatus(int index) {
    ConnectionStatus st;
    MainWindow* window = GetMainWindow();
    const intptr_t packed = window ? window->Send(WM_CONNECTION_STATUS, index) : 0;
    if ((packed & 1) == 0) return st;  // no window: shown as idle
    st.online = (packed & 2) != 0;
    st.pending = static_cast<int>((packed >> 2) & 3);
    const int attempt = static_cast<int>(packed >> 8) - 1;
    st.redialAttempt = attempt < 0 ? 0 : attempt;
    return st;
}

// The layer lives until the process ends: its threads may still report.
PhoneBookDialUp* gLayer = nullptr;

void LoadDialUp() {
    if (gLayer != nullptr) return;
    const auto settings = GetSettings();
    PhoneBookDialUpOptions options;
    options.phoneBookPath = PhoneBookFilePath(settings->BasePath);
    options.workDir = settings->BasePath;
    gLayer = new PhoneBookDialUp(options);
    // Start-up problems are told on the terminal too, for whoever started it.
    bool dialUpUsed = false;
    for (const auto& c : settings->Connections) dialUpUsed = dialUpUsed || c.Use == 1;
    if (auto book = LoadPhoneBook(options.phoneBookPath)) {
        for (const auto& p : book->problems)
            std::fprintf(stderr, "qelta: phone book %s: %s\n", options.phoneBookPath.c_str(), p.c_str());
    } else if (dialUpUsed) {
        std::fprintf(stderr, "qelta: no phone book %s - dial-up connections will not dial\n",
                     options.phoneBookPath.c_str());
        LogPrintf(0, "No phone book %.200s - dial-up connections will not dial\n", options.phoneBookPath.c_str());
    }
    Connections().SetApi(gLayer);
    SetDialUpErrorTextProvider([](uint32_t code, std::string& text) {
        return gLayer != nullptr && gLayer->ErrorString(code, text);
    });
}

intptr_t OnRasConnect(MainWindow&, const WindowMessage& m) {
    Connections().OnRasConnect(m.wParam);
    return 0;
}

intptr_t OnRasConnected(MainWindow&, const WindowMessage&) {
    if (Connections().CurrentConnection == -1) {
        // A late report after the connection was given up.
        LogPrintf(1, dialup_text::kConnectedWithoutConnection);
        return 0;
    }
    Connections().OnConnected();
    Cycle().OnRasConnected();
    return 0;
}

intptr_t OnRasDisconnected(MainWindow&, const WindowMessage& m) {
    Connections().OnRasDisconnected(m.wParam, m.lParam);
    return 0;
}

intptr_t OnClientDone(MainWindow&, const WindowMessage& m) {
    Cycle().OnClientDone(m.wParam);
    return 0;
}

intptr_t OnSendImmediate(MainWindow&, const WindowMessage&) {
    Cycle().ImmediateSend();
    return 0;
}

// The status window's state text for a dial-up state.
uint32_t StateTextId(uint32_t state) {
    if (state <= 1) return 134;                                  // "Connecting Modem"
    if (state <= 4) return 133;                                  // "Dialling"
    if (state <= 14 || (state >= 18 && state <= 20) || state == 0x1001) return 135;
    if (state <= 16) return 136;                                 // "Prepare for Callback"
    if (state == 17) return 137;                                 // "Wait for Callback"
    if (state == 21) return 138;                                 // "Logging onto Network"
    if (state == kRasStateConnected) return 132;                 // "Online"
    return 127;                                                  // "Offline"
}

// "Connection :" of the status window, extended by the connection or the
// mail server at work (main thread).
std::string StatusStateText() {
    const char* online = StringTableText(132);
    std::string text = Cycle().CycleOnline() ? online : StringTableText(StateTextId(Connections().Session().state));
    const int current = Connections().CurrentConnection;
    if (current < 0 || current >= static_cast<int>(ConnectionCount())) return text;
    const auto settings = GetSettings();
    const int server = Cycle().CurrentMailServer;
    char out[160];
    if (server >= 0 && server < static_cast<int>(settings->MailServers.size())) {
        std::snprintf(out, sizeof out, "%.90s (%d:%.10s)", text.c_str(), server + 1,
                      settings->MailServers[static_cast<size_t>(server)].Name.c_str());
    } else {
        std::snprintf(out, sizeof out, text == online ? "%.90s (%d:%.10s) Incoming" : "%.90s (%d:%.10s)",
                      text.c_str(), current + 1,
                      settings->Connections[static_cast<size_t>(current)].Name.c_str());
    }
    return out;
}

}  // namespace

void InstallDialUp() {
    StartupHooks& h = Hooks();
    ConnectionManager& conn = Connections();
    conn.onCycleReset = [](bool connecting) { Cycle().ResetForNewLink(connecting); };
    conn.onPostConnect = [] { RunExternalCommand(GetSettings()->PostConnect, false); };

    h.buildSchedule = [] {
        LoadDialUp();
        GetScheduler().Build(false);
    };
    h.scheduleTick = [] {
        Cycle().ScheduleCheck();
        Connections().Tick();
    };
    h.timeChanged = [] { GetScheduler().TimeChanged(); };
    h.statusStateText = StatusStateText;
    h.nextPollText = [] { return GetScheduler().NextDisplayTime(); };
    h.settingsReloaded = [] { GetScheduler().Build(false); };
    h.cycleOnline = [] { return Cycle().CycleOnline(); };
    h.connectionInUse = [](int index) { return Connections().InUse(index); };
    h.selectConnection = [](int index) { Connections().SelectConnection(index); };
    h.selectConnections = [](uint32_t bits) { Connections().SelectConnections(bits); };
    h.clearConnections = [] { Connections().ClearConnections(); };
    h.holdsDialUpSession = [] { return Connections().HoldsDialUpSession(); };
    h.hangUp = [] { Connections().HangUp(); };
    h.unloadDialUp = [] {
        if (gLayer != nullptr) gLayer->Stop();
        Connections().SetApi(nullptr);
        SetDialUpErrorTextProvider({});
    };
    h.messageHandlers[WM_RASCONNECT] = OnRasConnect;
    h.messageHandlers[WM_RASCONNECTED] = OnRasConnected;
    h.messageHandlers[WM_RASDISCONNECTED] = OnRasDisconnected;
    h.messageHandlers[WM_CLIENT_DONE] = OnClientDone;
    h.messageHandlers[WM_SEND_IMMEDIATE] = OnSendImmediate;
    h.messageHandlers[WM_CONNECTION_STATUS] = OnConnectionStatus;
    h.connectionStatus = AskConnectionStatus;

    StoreNotifications n = *CurrentStoreNotifications();
    // Posted, so the cycle's state stays on the main thread.
    n.immediateSendCheck = [] { PostMainWindow(WM_SEND_IMMEDIATE); };
    SetStoreNotifications(n);
}

}  // namespace qelta
