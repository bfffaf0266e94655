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
    h.timeChanged = [] { GetScheduler().ComputeNextRun(); };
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

    StoreNotifications n = *CurrentStoreNotifications();
    // Posted, so the cycle's state stays on the main thread.
    n.immediateSendCheck = [] { PostMainWindow(WM_SEND_IMMEDIATE); };
    SetStoreNotifications(n);
}

}  // namespace qelta
