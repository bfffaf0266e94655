// ConnectionManager - the connections to the provider: dialling, redials,
// automatic connections over links other programs made, and hang-up.
//
// Everything here runs on the main thread except Notify, which the dial-up
// layer calls from its own thread: it only records the state of the current
// dial under StateLock and posts messages. A notification carrying the
// handle of an earlier dial is ignored, so a late report can never change
// the state of the dial in progress. Without a dial-up layer only LAN
// connections work.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dialup/DialUpApi.h"

namespace qelta {

struct ConnectionRuntime {
    int Selection = 0;           // 0 none, 1 selected, 2 selected by automatic connection
    int Attempt = -1;            // current dial attempt, -1 none
    uint32_t RedialDue = 0;      // tick count, 0 none
    uint32_t AutoConnectTick = 0;
};

struct DialSession {
    uint32_t state = kRasStateDisconnected;
    uint32_t error = 0;
    uint32_t dialStart = 0;
    bool dialing = false;
    int connection = -1;
    RasHandle handle = 0;        // 0: the server holds no dial-up connection
    bool hangingUp = false;
};

// How long HangUp waits for the link to go away.
constexpr uint32_t kHangUpLimitMs = 30000;

class ConnectionManager {
public:
    // The layer in use; nullptr = none (LAN only). Not owned.
    void SetApi(DialUpApi* api) { api_ = api; }
    DialUpApi* Api() const { return api_; }

    uint32_t Dial(int index);
    void Notify(RasHandle handle, uint32_t state, uint32_t error);
    void HangUp();
    bool IsConnectionUp(int index);
    void ReadProjection();

    // Window messages and timer work.
    void OnRasConnect(intptr_t wParam);
    void OnConnected();                      // the connection part of WM_RASCONNECTED
    void OnRasDisconnected(intptr_t wParam, intptr_t lParam);
    void Tick();

    // The release at the end of a cycle, after PreDisconnect has run.
    void ReleaseAfterCycle();

    void SelectConnection(int index);        // menu / control command
    void SelectConnections(uint32_t bits);   // schedule selector bits
    void ClearConnections();                 // "&Hangup Now"
    bool AnySelected() const;
    bool HoldsDialUpSession();
    bool InUse(int index) const;

    int CurrentConnection = -1;
    std::array<ConnectionRuntime, 10> Connections{};

    DialSession Session();                   // copy, under StateLock
    // Called when a new cycle begins to connect (WM_RASCONNECT, connecting
    // true) and when the link is lost (WM_RASDISCONNECTED): the cycle clears
    // its own flags.
    std::function<void(bool connecting)> onCycleReset;
    // Runs PostConnect without waiting.
    std::function<void()> onPostConnect;

    void ResetForTesting();

private:
    DialUpApi* api_ = nullptr;
    DialSession session_;   // guarded by StateLock
};

ConnectionManager& Connections();

// "RAS - ..." text and level of a state; nullptr when nothing is logged.
const char* RasStateText(uint32_t state, int& level);

}  // namespace qelta
