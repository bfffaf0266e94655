// ConnectionManager - dialling, notifications, hang-up and the tick's
// automatic connections, dial time-outs and redials.
#include "dialup/ConnectionManager.h"

#include <arpa/inet.h>

#include <mutex>
#include <vector>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "dialup/DialUpTexts.h"
#include "net/ConnectionCount.h"
#include "platform/Clock.h"

namespace qelta {
namespace {

namespace t = dialup_text;

// Carries one connection at a time from selection to release. OnRasConnect makes a selected
// connection the current one and calls Dial; Notify turns the layer's reports into WM_RASCONNECTED
// or WM_RASDISCONNECTED, which lead to OnConnected and OnRasDisconnected. CurrentConnection blocks
// further connects until OnRasDisconnected, ReleaseAfterCycle or a failed dial sets it back to -1.
// Tick feeds the same path with links found up, dial time-outs and due redials. The session is
// shared with the layer's thread and guarded by StateLock, while the per-connection counters
// belong to the main thread.
constexpr uint32_t kMinuteMs = 60000;
constexpr uint32_t kRedialWindowMs = 3600000;
constexpr uint32_t kHangUpPollMs = 100;

struct StateText {
    uint32_t state;
    int level;
    const char* text;
};
constexpr StateText kStateTexts[] = {
    {0, 3, "RAS - Open Port\n"},
    {1, 3, "RAS - Port Opened\n"},
    {2, 3, "RAS - Connect Device\n"},
    {3, 3, "RAS - Device Connected\n"},
    {4, 3, "RAS - All Devices Connected\n"},
    {5, 3, "RAS - Authenticate\n"},
    {6, 3, "RAS - Auth Notify\n"},
    {7, 0, "RAS - Auth Retry\n"},
    {8, 3, "RAS - Auth Callback\n"},
    {9, 3, "RAS - Auth Change Password\n"},
    {10, 3, "RAS - Auth Project\n"},
    {11, 3, "RAS - Auth Link Speed\n"},
    {12, 3, "RAS - Auth Ack\n"},
    {13, 3, "RAS - Reauthenticate\n"},
    {14, 3, "RAS - Authenticated\n"},
    {15, 3, "RAS - Prepare For Callback\n"},
    {16, 3, "RAS - Wait For Modem Reset\n"},
    {17, 3, "RAS - Wait For Callback\n"},
    {18, 3, "RAS - Projected\n"},
    {19, 3, "RAS - Start Authentication\n"},
    {20, 3, "RAS - Callback Complete\n"},
    {21, 3, "RAS - Logon Network\n"},
    {0x1000, 3, "RAS - Interactive\n"},
    {0x1001, 0, "RAS - Retry Authentication\n"},
    {0x1002, 3, "RAS - Callback set by caller\n"},
    {0x1003, 0, "RAS - Password Expired\n"},
    {0x2001, 1, "RAS - Disconnected\n"},
};

bool ValidIndex(intptr_t index) { return index >= 0 && index < static_cast<intptr_t>(ConnectionCount()); }

uint32_t Now() { return GetClock().TickCount(); }

// A tick value that is never the "none" 0.
uint32_t TickAfter(uint32_t ms) {
    const uint32_t due = Now() + ms;
    // The sum wraps at 2^32 ms, about 49.7 days, and can land on exactly 0, which in RedialDue
    // means no redial; 1 ms later keeps it.
    return due == 0 ? 1 : due;
}

// Multiplied in 64 bits, then capped at about 24.8 days: an interval of 5 gives 300000 ms, while
// 40000 would give 2400000000 and is cut to 2147483647. The cap also keeps a future due time clear
// of the one-hour window that Tick tests with wrapping arithmetic.
uint32_t RetryDelayMs(const ConnectionConfig& c) {
    // An interval of 0 redials on the next tick.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{c.RetryInterval} * kMinuteMs, 0x7FFFFFFF));
}

// Empty parts are dropped but blanks are kept: "Home; Work;" gives "Home" and " Work", and the
// second matches only an entry that starts with a blank.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos) out.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace

// Writes level only when a row matches, so the caller must preset it. The connected state 0x2000
// has no row because Notify logs it with the handle.
const char* RasStateText(uint32_t state, int& level) {
    for (const auto& e : kStateTexts) {
        if (e.state == state) {
            level = e.level;
            return e.text;
        }
    }
    return nullptr;
}

// Inside the class the plain name Connections means the array member and hides this function.
ConnectionManager& Connections() {
    static ConnectionManager manager;
    return manager;
}

// The session is forgotten without a hang-up, so a link still held has to be released first.
void ConnectionManager::ResetForTesting() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    CurrentConnection = -1;
    Connections = {};
    session_ = DialSession{};
    api_ = nullptr;
    onCycleReset = nullptr;
    onPostConnect = nullptr;
}

DialSession ConnectionManager::Session() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    return session_;
}

bool ConnectionManager::InUse(int index) const {
    return ValidIndex(index) && ConnectionUseCount(*GetSettings(), static_cast<uint32_t>(index)) > 0;
}

bool ConnectionManager::HoldsDialUpSession() { return Session().handle != 0; }

bool ConnectionManager::AnySelected() const {
    for (const auto& c : Connections)
        if (c.Selection != 0) return true;
    return false;
}

// Looks at the server's own connected link first, then at a handle not yet released, then at links
// of other programs, and only then dials. A result of 0 means that a link is up or a dial has
// begun. When the link is already up no notification will follow, so WM_RASCONNECTED is posted
// here.
uint32_t ConnectionManager::Dial(int index) {
    if (!ValidIndex(index)) {
        LogPrintf(-1, t::kInvalidConnection, index);
        return kRasErrorPortNotAvailable;
    }
    const auto settings = GetSettings();
    const ConnectionConfig& c = settings->Connections[static_cast<size_t>(index)];
    const DialSession s = Session();
    if (s.state == kRasStateConnected) {
        if (s.connection != index) {
            LogPrintf(1, t::kOtherActive);
            return kRasErrorPortNotAvailable;
        }
        LogPrintf(1, t::kAlreadyConnected);
        PostMainWindow(WM_RASCONNECTED);
        return 0;
    }
    // A handle without the connected state is a dial under way or a lost link that HangUp has not
    // released yet.
    if (s.handle != 0) {
        LogPrintf(1, t::kNotDisconnected);
        return kRasErrorPortOpen;
    }
    // Another program's link is used without recording a handle, so HangUp later leaves it alone
    // and ReadProjection has nothing to read.
    if (IsConnectionUp(index)) {
        LogPrintf(2, t::kExternalConnection);
        PostMainWindow(WM_RASCONNECTED);
        return 0;
    }
    ConnectionRuntime& rt = Connections[static_cast<size_t>(index)];
    // Selection 2 rests on a link another program made; with none found up, no dial is started in
    // its place. Setting Attempt to Retries makes OnRasConnect give up instead of planning a
    // redial: with Retries 3, Attempt becomes 3, then 4, which is past the limit.
    if (rt.Selection == 2) {
        LogPrintf(1, t::kAutoNotAvailable);
        rt.Attempt = static_cast<int>(std::min<uint32_t>(c.Retries, 0x7FFFFFFE));  // +1 follows
        return kRasErrorPortNotAvailable;
    }
    // This code stands when there is no dial-up layer, so that case ends like a refused dial.
    uint32_t err = kRasErrorPortNotAvailable;
    {
        // Held across the call so a notification of this dial waits until
        // its handle is recorded.
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        session_.connection = index;
        session_.dialStart = Now();
        session_.dialing = true;
        session_.error = 0;
        if (session_.handle != 0) {
            LogPrintf(-1, t::kHandleNotNull);
            session_.handle = 0;
        }
        if (api_ != nullptr) {
            RasHandle handle = 0;
            err = api_->Dial(c.Connection, c.UserName, c.Password,
                             [this](RasHandle h, uint32_t st, uint32_t e) { Notify(h, st, e); }, handle);
            session_.handle = err == 0 ? handle : 0;
        }
    }
    if (err != 0) {
        LogPrintf(0, t::kDialFailed, ErrorText(err).c_str());
        StatusPrintf(t::kStatusDialFailed, ErrorText(err).c_str());
        // The handle is 0 here, so the layer is not called; this undoes the connection and dialing
        // values set before the attempt.
        HangUp();
    }
    return err;
}

void ConnectionManager::Notify(RasHandle handle, uint32_t state, uint32_t error) {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    // Handle 0 needs its own test, since it would equal session_.handle while no link is held.
    if (handle == 0 || handle != session_.handle) {
        LogPrintf(3, t::kStaleNotification, static_cast<long>(handle), static_cast<long>(state));
        return;
    }
    session_.state = state;
    session_.error = error;
    int level = 3;
    if (state == kRasStateConnected) {
        session_.dialing = false;
        LogPrintf(1, t::kRasConnected, static_cast<long>(handle));
    } else if (const char* text = RasStateText(state, level)) {
        LogPrintf(level, "%s", text);
    }
    PostMainWindow(WM_UPDATE_STATUS);
    // During a hang-up the state is still recorded and logged, but no connect or disconnect
    // message goes out: OnRasDisconnected would otherwise treat the server's own hang-up as a lost
    // link.
    if (session_.hangingUp) return;
    if (state == kRasStateConnected) PostMainWindow(WM_RASCONNECTED);
    if (state == kRasStateDisconnected) PostMainWindow(WM_RASDISCONNECTED, 0, static_cast<intptr_t>(error));
}

// Takes StateLock only at the start and the end, so Notify can record reports while the link goes
// down. Call it without holding that lock: it is recursive, and an outer hold would shut Notify
// out for the whole wait. The caller's thread can be kept here for about 30 seconds.
void ConnectionManager::HangUp() {
    RasHandle handle = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        session_.hangingUp = true;
        session_.connection = -1;
        handle = session_.handle;
    }
    if (handle != 0 && api_ != nullptr) {
        LogPrintf(1, t::kHangingUpHandle, static_cast<long>(handle));
        const uint32_t r = api_->HangUp(handle);
        LogPrintf(3, t::kHangupResult, static_cast<long>(r));
        // An invalid handle means the link is already gone; the first status query below then ends
        // the loop at once.
        if (r != 0 && r != kErrorInvalidHandle) {
            LogPrintf(-1, t::kHangupFailed, static_cast<long>(r));
        } else {
            // Bounded: a link that will not go away is logged and then
            // treated as gone, so the server is never stuck here.
            const uint32_t start = Now();
            for (;;) {
                uint32_t state = 0;
                const uint32_t st = api_->GetConnectStatus(handle, state);
                if (st == kErrorInvalidHandle) break;
                if (st != 0) {
                    LogPrintf(-1, t::kStatusFailed, static_cast<long>(st));
                    break;
                }
                // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00
                // to 0x100 it gives 512 ms.
                if (Now() - start >= kHangUpLimitMs) {
                    LogPrintf(-1, t::kHangupTimedOut, kHangUpLimitMs / 1000);
                    break;
                }
                GetClock().SleepMs(kHangUpPollMs);
            }
        }
    }
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    if (handle != 0) {
        // A dial that failed was logged as disconnected by its notification.
        if (session_.state != kRasStateDisconnected) LogPrintf(1, t::kRasDisconnected);
        // Dial tests the state before the handle. A connected state left here would make it
        // refuse, because connection is already -1 and differs from any valid index.
        session_.state = kRasStateDisconnected;
        session_.error = 0;
    }
    // The handle is forgotten even when the hang-up failed: keeping it
    // would refuse every later dial.
    session_.handle = 0;
    session_.dialing = false;
    SetDialUpAddress(0);
    // Cleared under the same lock as the handle, so a late report finds either hangingUp set or a
    // handle that no longer matches.
    session_.hangingUp = false;
}

// A link counts under the connection's own entry name or one listed in AutoRasConnections,
// compared exactly. A failed enumeration counts as down, which in Tick also clears
// AutoConnectTick.
bool ConnectionManager::IsConnectionUp(int index) {
    if (!ValidIndex(index) || api_ == nullptr) return false;
    const auto settings = GetSettings();
    const ConnectionConfig& c = settings->Connections[static_cast<size_t>(index)];
    std::vector<ActiveConnection> active;
    if (const uint32_t err = api_->EnumConnections(active); err != 0) {
        LogPrintf(-1, t::kEnumError, ErrorText(err).c_str());
        return false;
    }
    const std::vector<std::string> also = SplitNames(c.AutoRasConnections);
    for (const auto& a : active) {
        // An empty Connection must not match a link whose entry name is empty too.
        bool match = !c.Connection.empty() && a.entry == c.Connection;
        for (const auto& n : also) match = match || a.entry == n;
        if (match && a.state == kRasStateConnected) return true;
    }
    return false;
}

void ConnectionManager::ReadProjection() {
    const RasHandle handle = Session().handle;
    if (handle == 0 || api_ == nullptr) return;
    std::string local, server;
    const uint32_t err = api_->GetProjection(handle, local, server);
    if (err != 0) {
        LogPrintf(-1, t::kProjectionError, ErrorText(err).c_str());
        return;
    }
    LogPrintf(1, t::kProjection, 0L, local.c_str(), server.c_str());
    in_addr a{};
    // An empty or malformed address fails to parse and leaves the stored one as it was; s_addr is
    // in network byte order.
    if (inet_pton(AF_INET, local.c_str(), &a) == 1) SetDialUpAddress(a.s_addr);
}

// A wParam of -1 picks among the selected connections; another value names one, as Tick's redials
// do. A message that arrives while a connection is current is dropped, but its Selection stays
// set, and the next release or disconnect posts WM_RASCONNECT again.
void ConnectionManager::OnRasConnect(intptr_t wParam) {
    if (CurrentConnection != -1 || HoldsDialUpSession()) {
        if (CurrentConnection != -1) LogPrintf(1, t::kConnectWhileConnected, CurrentConnection);
        else LogPrintf(1, t::kConnectWhileRas);
        return;
    }
    int index = -1;
    if (wParam == -1) {
        // Automatic selections go first because they depend on a link that is up now; after them
        // the lowest selected index wins. With selections 1, 0, 2 index 2 is taken before index 0.
        for (int i = 0; i < static_cast<int>(Connections.size()) && index < 0; ++i)
            if (Connections[static_cast<size_t>(i)].Selection == 2) index = i;
        for (int i = 0; i < static_cast<int>(Connections.size()) && index < 0; ++i)
            if (Connections[static_cast<size_t>(i)].Selection != 0) index = i;
        if (index < 0) return;
    } else {
        if (!ValidIndex(wParam)) {
            LogPrintf(-1, t::kInvalidOnRetry, static_cast<int>(wParam));
            return;
        }
        index = static_cast<int>(wParam);
        if (!InUse(index)) {
            LogPrintf(-1, t::kUnusedOnRetry, index);
            return;
        }
    }
    CurrentConnection = index;
    ConnectionRuntime& rt = Connections[static_cast<size_t>(index)];
    // A redial arrives with its count already set, so only a fresh start begins at 1.
    if (rt.Attempt == -1) rt.Attempt = 1;
    if (onCycleReset) onCycleReset(true);
    const auto settings = GetSettings();
    const ConnectionConfig& c = settings->Connections[static_cast<size_t>(index)];
    // An automatic selection goes through Dial whatever Use says, because Dial is what finds the
    // other program's link.
    if (c.Use == 1 || rt.Selection == 2) {
        rt.RedialDue = 0;
        LogPrintf(1, t::kStartingConnect, index, rt.Attempt);
        StatusPrintf(t::kStatusDialing, c.Name.c_str());
        if (Dial(index) != 0) {
            // Cleared so that the message posted below moves on to another selected connection;
            // this one waits for RedialDue.
            rt.Selection = 0;
            rt.Attempt += 1;
            // With Retries 3, failures raise Attempt to 2, 3 and 4, and the third one ends the
            // series. With Retries 0 the first failure ends it.
            if (rt.Attempt > static_cast<int64_t>(c.Retries)) {
                rt.Attempt = -1;
                rt.RedialDue = 0;
            } else {
                rt.RedialDue = TickAfter(RetryDelayMs(c));
            }
            CurrentConnection = -1;
            PostMainWindow(WM_RASCONNECT, -1);
        } else {
            // CurrentConnection marks the connection from here on; a Selection left set would make
            // ReleaseAfterCycle start it once more.
            rt.Selection = 0;
        }
        return;
    }
    rt.Selection = 0;
    PostMainWindow(WM_RASCONNECTED);
    StatusPrintf(t::kStatusLan, c.Name.c_str());
}

void ConnectionManager::OnConnected() {
    ReadProjection();
    PlaySoundEvent(t::kSoundConnect);
    if (onPostConnect) onPostConnect();
    if (!ValidIndex(CurrentConnection)) return;
    ConnectionRuntime& rt = Connections[static_cast<size_t>(CurrentConnection)];
    // Tells OnRasDisconnected that the link had been up, so a later loss is not counted as a
    // failed attempt and plans no redial.
    rt.Attempt = -1;
    rt.RedialDue = 0;
    const auto settings = GetSettings();
    const std::string& name = settings->Connections[static_cast<size_t>(CurrentConnection)].Name;
    StatusPrintf(t::kStatusConnected, name.c_str());
    LogPrintf(1, t::kEstablished, CurrentConnection, name.c_str());
}

// Handles both a link lost after connecting and a dial that failed or timed out; Attempt tells
// them apart, being -1 only in the first case or after a new selection.
void ConnectionManager::OnRasDisconnected(intptr_t, intptr_t lParam) {
    if (onCycleReset) onCycleReset(false);
    const auto settings = GetSettings();
    const std::string name =
        ValidIndex(CurrentConnection) ? settings->Connections[static_cast<size_t>(CurrentConnection)].Name : "";
    StatusPrintf(t::kStatusRasDisconnected, name.c_str());
    if (lParam != 0) StatusPrintf(t::kStatusError, ErrorText(static_cast<uint32_t>(lParam)).c_str());
    // OnRasConnect refuses while a handle is held, so the link must be released before the
    // WM_RASCONNECT posted below is handled.
    HangUp();
    if (ValidIndex(CurrentConnection)) {
        ConnectionRuntime& rt = Connections[static_cast<size_t>(CurrentConnection)];
        const ConnectionConfig& c = settings->Connections[static_cast<size_t>(CurrentConnection)];
        if (rt.Attempt == -1) {
            rt.Selection = 0;
        } else {
            rt.Attempt += 1;
            if (rt.Attempt > static_cast<int64_t>(c.Retries)) {
                LogPrintf(1, t::kRedialTerminated, CurrentConnection);
                rt.Selection = 0;
                rt.Attempt = -1;
                rt.RedialDue = 0;
            } else {
                LogPrintf(1, t::kSetupRedial, rt.Attempt, CurrentConnection);
                // When this falls due, Tick selects the connection again and names it in
                // WM_RASCONNECT; Attempt keeps the count across the wait.
                rt.RedialDue = TickAfter(RetryDelayMs(c));
            }
        }
    }
    if (AnySelected()) PostMainWindow(WM_RASCONNECT, -1);
    CurrentConnection = -1;
}

void ConnectionManager::Tick() {
    const auto settings = GetSettings();
    const uint32_t now = Now();
    // 1. Links other programs made, while the server holds none itself.
    if (!HoldsDialUpSession() && api_ != nullptr) {
        bool selected = false;
        for (int i = 0; i < static_cast<int>(Connections.size()); ++i) {
            ConnectionRuntime& rt = Connections[static_cast<size_t>(i)];
            const ConnectionConfig& c = settings->Connections[static_cast<size_t>(i)];
            if (!InUse(i) || rt.Selection != 0 || c.AutoRasConnect == 0) continue;
            if (IsConnectionUp(i)) {
                bool act = false;
                if (c.AutoConnectPeriod != 0) {
                    const uint64_t period = uint64_t{c.AutoConnectPeriod} * kMinuteMs;
                    // A tick of 0 means this link has not been acted on yet, so it is taken at
                    // once. After that a period of 5 lets it be taken again once more than 300000
                    // ms have passed.
                    act = rt.AutoConnectTick == 0 || now - rt.AutoConnectTick > period;
                    if (act) LogPrintf(3, t::kPeriodicAutoconnect, i);
                } else {
                    // Without a period the link is taken once, and again only after it has been
                    // seen down.
                    act = rt.AutoConnectTick == 0;
                    if (act) LogPrintf(3, t::kSingleAutoconnect, i);
                }
                if (act) {
                    LogPrintf(2, t::kConnectingAutomatically, i);
                    rt.Selection = 2;
                    // 0 is kept for a link not yet acted on, so a tick count of exactly 0 is
                    // stored as 1.
                    rt.AutoConnectTick = now == 0 ? 1 : now;
                    selected = true;
                }
            } else if (rt.AutoConnectTick != 0) {
                LogPrintf(3, t::kResetAutoconnect, i);
                rt.AutoConnectTick = 0;
            }
        }
        if (selected) PostMainWindow(WM_RASCONNECT, -1);
    }
    // 2. A dial that neither connects nor fails in time.
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        const DialSession& s = session_;
        if (s.handle != 0 && s.dialing && s.state != kRasStateConnected && ValidIndex(s.connection)) {
            const uint64_t limit = uint64_t{settings->Connections[static_cast<size_t>(s.connection)].Timeout} * kMinuteMs;
            // Timeout is in minutes: 2 allows 120000 ms, and 0 ends the dial at the first tick
            // that finds it unconnected.
            if (now - s.dialStart >= limit) {
                LogPrintf(1, t::kRasTimeout);
                PostMainWindow(WM_RASDISCONNECTED, 0, kRasErrorTimeout);
                // Stops the next tick from posting the time-out again before the message has been
                // handled.
                session_.dialing = false;
            }
        }
    }
    // 3. Redials that are due, unless more than an hour late.
    for (int i = 0; i < static_cast<int>(Connections.size()); ++i) {
        ConnectionRuntime& rt = Connections[static_cast<size_t>(i)];
        // The unsigned difference covers both early and late: a redial due in 1000 ms gives
        // 4294966296 and waits, one due 500 ms ago gives 500 and runs.
        if (rt.RedialDue == 0 || now - rt.RedialDue >= kRedialWindowMs) continue;
        // If another connection is current, OnRasConnect drops the message; the Selection remains,
        // so this redial is picked up at the next release.
        rt.Selection = 1;
        PostMainWindow(WM_RASCONNECT, i);
        rt.RedialDue = 0;
    }
}

// Unlike OnRasDisconnected this counts no attempt and plans no redial. The name is read first
// because it depends on CurrentConnection.
void ConnectionManager::ReleaseAfterCycle() {
    const auto settings = GetSettings();
    const std::string name =
        ValidIndex(CurrentConnection) ? settings->Connections[static_cast<size_t>(CurrentConnection)].Name : "";
    StatusPrintf(t::kStatusHangingUp, name.c_str());
    HangUp();
    CurrentConnection = -1;
    PlaySoundEvent(t::kSoundDisconnect);
    if (AnySelected()) PostMainWindow(WM_RASCONNECT, -1);
}

// Only marks the connection and restarts its attempt count; nothing connects until a WM_RASCONNECT
// is handled.
void ConnectionManager::SelectConnection(int index) {
    if (!ValidIndex(index)) return;
    Connections[static_cast<size_t>(index)].Selection = 1;
    Connections[static_cast<size_t>(index)].Attempt = -1;
}

void ConnectionManager::SelectConnections(uint32_t bits) {
    const auto settings = GetSettings();
    if (bits & 0x0004) {
        LogPrintf(3, t::kSelectPrimary);
        for (int i = 0; i < static_cast<int>(Connections.size()); ++i) {
            if (settings->Connections[static_cast<size_t>(i)].Primary == 0) continue;
            if (InUse(i)) {
                SelectConnection(i);
                LogPrintf(3, t::kSelectConnection, i);
            } else {
                LogPrintf(1, t::kSkippingConnection, i);
            }
        }
    }
    for (int n = 0; n < static_cast<int>(Connections.size()); ++n) {
        // Bit 3 + n stands for connection n, so 0x28 selects 0 and 2, and 0x1FF8 covers all ten. A
        // connection already chosen as primary is simply marked again.
        if ((bits & (0x0008u << n)) == 0) continue;
        LogPrintf(3, t::kExplicitSelect, n);
        if (InUse(n)) SelectConnection(n);
        else LogPrintf(1, t::kSkippingConnection, n);
    }
}

// Ends pending selections and redials but leaves the current link up. AutoConnectTick is kept, so
// a link Tick has already acted on does not count as new.
void ConnectionManager::ClearConnections() {
    for (auto& c : Connections) {
        c.RedialDue = 0;
        c.Attempt = -1;
        c.Selection = 0;
    }
}

}  // namespace qelta
