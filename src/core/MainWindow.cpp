// MainWindow - message queue, sent messages and Clock-driven timers.
//
// One mutex guards the queues and timers; handlers always run with it
// released so that a handler may Post, Send to itself or set timers.
#include "core/MainWindow.h"

#include <atomic>
#include <cstdio>

#include "platform/Clock.h"

namespace qelta {

// Queues messages from any thread and runs them on the window's thread: sent ones first, then
// posted ones, then due timers. A Send from another thread puts a Pending in sent_ and sleeps on
// cv_; TakeNext dispatches it, stores the result and sets done. Both sides share ownership, so the
// record outlives whichever lets go first. Create must come before Post or Send, which are refused
// while alive_ is false. mutex_ guards the queues, timers and state flags, and handlersMutex_
// guards the handler table.
struct MainWindow::Pending {
    WindowMessage msg;
    bool done = false;
    intptr_t result = 0;
};

namespace {

struct NamedMessage {
    uint32_t number;
    const char* name;
};

// Searched before the numeric forms, so WM_RASDIALEVENT, which lies above the WM_USER range, still
// gets a name.
constexpr NamedMessage kMessageNames[] = {
    {WM_CREATE, "WM_CREATE"},
    {WM_DESTROY, "WM_DESTROY"},
    {WM_CLOSE, "WM_CLOSE"},
    {WM_QUIT, "WM_QUIT"},
    {WM_TIMECHANGE, "WM_TIMECHANGE"},
    {WM_COPYDATA, "WM_COPYDATA"},
    {WM_USERCHANGED, "WM_USERCHANGED"},
    {WM_COMMAND, "WM_COMMAND"},
    {WM_TIMER, "WM_TIMER"},
    {WM_START_POP3_SERVER, "WM_START_POP3_SERVER"},
    {WM_START_SMTP_SERVER, "WM_START_SMTP_SERVER"},
    {WM_TRAY_NOTIFY, "WM_TRAY_NOTIFY"},
    {WM_RASCONNECTED, "WM_RASCONNECTED"},
    {WM_RASCONNECT, "WM_RASCONNECT"},
    {WM_CLIENT_DONE, "WM_CLIENT_DONE"},
    {WM_MENU_DONE, "WM_MENU_DONE"},
    {WM_RASDISCONNECTED, "WM_RASDISCONNECTED"},
    {WM_UPDATE_STATUS, "WM_UPDATE_STATUS"},
    {WM_SHOW_ICON, "WM_SHOW_ICON"},
    {WM_SHOW_TIP, "WM_SHOW_TIP"},
    {WM_START_PASSWORD_SERVER, "WM_START_PASSWORD_SERVER"},
    {WM_START_ADMIN_SERVER, "WM_START_ADMIN_SERVER"},
    {WM_START_FINGER_SERVER, "WM_START_FINGER_SERVER"},
    {WM_LOG_TEXT, "WM_LOG_TEXT"},
    {WM_START_LDAP_SERVER, "WM_START_LDAP_SERVER"},
    {WM_SHUTDOWN_SERVER, "WM_SHUTDOWN_SERVER"},
    {WM_RASDIALEVENT, "RasDialEvent"},
};

// Not an owner: it only points to the window. It is atomic because other threads read it to post.
std::atomic<MainWindow*> gMainWindow{nullptr};

// Tick counts wrap; a timer is due once the difference turns non-negative.
bool TickReached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

}  // namespace

// An unlisted 1123 becomes "WM_USER+99". Numbers below 1024 or from 0x8000 up are given in hex,
// such as "0x0200".
std::string MessageName(uint32_t message) {
    for (const auto& m : kMessageNames) {
        if (m.number == message) return m.name;
    }
    char buf[32];
    if (message >= WM_USER && message < 0x8000) {
        std::snprintf(buf, sizeof buf, "WM_USER+%u", message - WM_USER);
    } else {
        std::snprintf(buf, sizeof buf, "0x%04X", message);
    }
    return buf;
}

MainWindow::MainWindow(Clock& clock) : clock_(clock) {}

MainWindow::~MainWindow() {
    // The exchange overwrites its first argument when it fails, so it needs a local copy of this.
    // The global is cleared only if it still points here; another registered window stays.
    MainWindow* self = this;
    gMainWindow.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    for (auto& p : sent_) p->done = true;
    sent_.clear();
    cv_.notify_all();
}

// Works once per object: created_ is never reset, so a destroyed window cannot be created again.
bool MainWindow::Create() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (created_) return false;
        created_ = true;
        alive_ = true;
        owner_ = std::this_thread::get_id();
    }
    // Sent after the lock is released, since the WM_CREATE handler posts and sets timers, which
    // lock mutex_. The owner is already recorded, so a Send from that handler runs at once.
    Dispatch(WindowMessage{WM_CREATE, 0, 0, {}});
    return true;
}

// WM_DESTROY is handled while alive_ is still true, but whatever its handler posts is dropped with
// the queue below. A PostQuit from it survives, because quit_ is a flag and not a queued message.
// Once the window is gone a further call does nothing.
void MainWindow::Destroy() {
    if (!IsAlive()) return;
    Dispatch(WindowMessage{WM_DESTROY, 0, 0, {}});
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    posted_.clear();
    timers_.clear();
    // Senders still waiting wake up and return the untouched result, 0.
    for (auto& p : sent_) p->done = true;
    sent_.clear();
    cv_.notify_all();
}

bool MainWindow::IsAlive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alive_;
}

// An empty handler removes the entry. A handler already running is not disturbed, since Dispatch
// works on a copy.
void MainWindow::SetHandler(uint32_t message, Handler handler) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    if (handler) {
        handlers_[message] = std::move(handler);
    } else {
        handlers_.erase(message);
    }
}

bool MainWindow::Post(uint32_t message, intptr_t wParam, intptr_t lParam, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!alive_) return false;
    posted_.push_back(WindowMessage{message, wParam, lParam, std::move(text)});
    cv_.notify_all();
    return true;
}

intptr_t MainWindow::Send(uint32_t message, intptr_t wParam, intptr_t lParam, std::string text) {
    WindowMessage msg{message, wParam, lParam, std::move(text)};
    // The window's own thread must not queue and wait: it would be waiting for itself.
    if (OnWindowThread()) {
        if (!IsAlive()) return 0;
        return Dispatch(msg);
    }
    auto pending = std::make_shared<Pending>();
    pending->msg = std::move(msg);
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked under the same lock as the push. Otherwise a message could join sent_ after Destroy
    // had emptied it, and its sender would never wake.
    if (!alive_) return 0;
    sent_.push_back(pending);
    cv_.notify_all();
    // No time limit, like a sent message: the window answers or goes away.
    cv_.wait(lock, [&] { return pending->done; });
    return pending->result;
}

intptr_t MainWindow::SendCopyData(uint32_t marker, std::string text) {
    return Send(WM_COPYDATA, 0, static_cast<intptr_t>(marker), std::move(text));
}

void MainWindow::SetTimer(uint32_t id, uint32_t periodMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An existing id is overwritten, so its old due time is forgotten.
    timers_[id] = Timer{periodMs, clock_.TickCount() + periodMs};
    cv_.notify_all();
}

void MainWindow::KillTimer(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
}

bool MainWindow::HasTimer(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.count(id) != 0;
}

void MainWindow::PostQuit(int exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    exitCode_ = exitCode;
    cv_.notify_all();
}

bool MainWindow::OnWindowThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_ && owner_ == std::this_thread::get_id();
}

// Needs mutex_ held. Among the due timers it takes the one that has waited longest; on a tie the
// lower id wins, as the map runs in id order.
bool MainWindow::DueTimer(WindowMessage& out) {
    const uint32_t now = clock_.TickCount();
    Timer* best = nullptr;
    uint32_t bestId = 0;
    for (auto& [id, t] : timers_) {
        if (!TickReached(now, t.dueTick)) continue;
        if (best == nullptr || static_cast<int32_t>(t.dueTick - best->dueTick) < 0) {
            best = &t;
            bestId = id;
        }
    }
    if (best == nullptr) return false;
    // Counted from now and not from the old due time, so a late timer fires once without a burst.
    // A 500 ms timer due at 1000 but seen at 2700 is next due at 3200.
    best->dueTick = now + best->periodMs;
    out = WindowMessage{WM_TIMER, static_cast<intptr_t>(bestId), 0, {}};
    return true;
}

int64_t MainWindow::MsToNextTimer() const {
    if (timers_.empty()) return -1;
    const uint32_t now = clock_.TickCount();
    int64_t best = -1;
    for (const auto& [id, t] : timers_) {
        int64_t left = static_cast<int32_t>(t.dueTick - now);
        // An overdue timer counts as 0, which keeps it apart from -1 for no timers.
        if (left < 0) left = 0;
        if (best < 0 || left < best) best = left;
    }
    return best;
}

// False with ranSent set means that a handler ran while the lock was open. The queues may have
// changed, so the caller must look again before it waits or gives up.
bool MainWindow::TakeNext(std::unique_lock<std::mutex>& lock, WindowMessage& out, bool& ranSent) {
    ranSent = false;
    if (!sent_.empty()) {
        auto p = sent_.front();
        sent_.pop_front();
        // The handler may Post, Send or set timers, all of which lock mutex_. The entry is off the
        // queue by now, so a nested loop in the handler cannot run it twice.
        lock.unlock();
        const intptr_t result = Dispatch(p->msg);
        lock.lock();
        p->result = result;
        p->done = true;
        cv_.notify_all();
        ranSent = true;
        return false;
    }
    // After PostQuit, sent messages are still answered, but posted ones and timers are no longer
    // handed out.
    if (quit_) return false;
    if (!posted_.empty()) {
        out = std::move(posted_.front());
        posted_.pop_front();
        return true;
    }
    return DueTimer(out);
}

bool MainWindow::GetMessage(WindowMessage& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool ranSent = false;
        if (TakeNext(lock, out, ranSent)) return true;
        if (ranSent) continue;
        if (quit_) {
            out = WindowMessage{WM_QUIT, exitCode_, 0, {}};
            return false;
        }
        const size_t timerCount = timers_.size();
        auto ready = [&] {
            return !sent_.empty() || !posted_.empty() || quit_ || timers_.size() != timerCount;
        };
        // -1 waits without limit and 0 goes straight round to TakeNext. Other waits go through the
        // Clock, so that a test clock can end them.
        const int64_t wait = MsToNextTimer();
        if (wait < 0) {
            cv_.wait(lock, ready);
        } else if (wait > 0) {
            clock_.WaitFor(cv_, lock, static_cast<uint32_t>(wait), ready);
        }
    }
}

bool MainWindow::PeekMessage(WindowMessage& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool ranSent = false;
        if (TakeNext(lock, out, ranSent)) return true;
        if (!ranSent) break;
    }
    // False covers both nothing due and quit; only quit fills `out`. quit_ stays set, so later
    // calls report it again.
    if (quit_) out = WindowMessage{WM_QUIT, exitCode_, 0, {}};
    return false;
}

intptr_t MainWindow::Dispatch(const WindowMessage& msg) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(handlersMutex_);
        auto it = handlers_.find(msg.message);
        if (it == handlers_.end()) return 0;
        // Copied so that the call runs unlocked, and so that a handler may replace or remove
        // itself while it runs.
        handler = it->second;
    }
    return handler(*this, msg);
}

int MainWindow::Run() {
    WindowMessage msg;
    while (GetMessage(msg)) Dispatch(msg);
    // GetMessage has put the exit code in wParam when it returns false.
    return static_cast<int>(msg.wParam);
}

MainWindow* GetMainWindow() { return gMainWindow.load(); }

void SetMainWindow(MainWindow* window) { gMainWindow.store(window); }

bool PostMainWindow(uint32_t message, intptr_t wParam, intptr_t lParam, std::string text) {
    MainWindow* w = gMainWindow.load();
    return w != nullptr && w->Post(message, wParam, lParam, std::move(text));
}

}  // namespace qelta
