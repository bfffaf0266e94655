// PhoneBookDialUp - dial, watch and hang-up workers and the link monitor.
#include "dialup/PhoneBookDialUp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/Log.h"
#include "core/WorkerThreads.h"
#include "dialup/PhoneBook.h"
#include "platform/ChildProcess.h"

namespace qelta {
namespace {

// Progress states reported on the way up (the library's numbering).
constexpr uint32_t kStateOpenPort = 0;
// The first kStateOpenPort notice is followed by these in the order 2, 3, 14, then
// kRasStateConnected. An entry with no dial command goes from 0 straight to 3.
constexpr uint32_t kStateConnectDevice = 2;
constexpr uint32_t kStateDeviceConnected = 3;
constexpr uint32_t kStateAuthenticated = 14;

// How long a failed dial waits for its hang-up before it cleans up alone.
constexpr uint32_t kFailedDialHoldMs = 60000;
// Also how long a hang-up can go unnoticed while the dial command is still running.
constexpr uint32_t kDialPollMs = 200;

struct ErrorEntry {
    uint32_t code;
    const char* text;
};
constexpr ErrorEntry kErrorTexts[] = {
    {602, "The port is already open."},
    {623, "The phone book entry for this connection could not be found."},
    {629, "The connection was closed by the remote computer."},
    {633, "The connecting device is already in use or is not configured for dialling out."},
    {638, "The request has timed out."},
    {651, "The dial command reported an error."},
    {668, "The connection was terminated."},
};

}  // namespace

// State used jointly by the PhoneBookDialUp object and its threads. Each thread holds its own
// shared_ptr to it, so it outlives the object until the last thread has ended. mu guards the
// changing fields; opt is filled in before the first thread starts and only read after that, so it
// needs no lock.
struct PhoneBookDialUp::Shared {
    struct Session {
        RasHandle handle = 0;
        PhoneBookEntry entry;
        uint32_t state = kStateOpenPort;
        // cancel and stopping have the same effect on a worker: cancel ends one session, stopping
        // ends the whole layer.
        bool cancel = false;   // hang-up asked for
        // Until this is set the handle stays valid and Dial refuses a second session, even when
        // state already says disconnected.
        bool gone = false;     // fully down; GetConnectStatus answers 6
        std::string local;
        DialNotifier notify;
    };

    PhoneBookDialUpOptions opt;
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool monitorRunning = false;
    std::map<std::string, bool> up;
    RasHandle nextHandle = 1;
    std::shared_ptr<Session> session;

    // Read afresh for each dial and each monitor pass, so an edited phone book takes effect
    // without a restart.
    std::optional<PhoneBook> Book() const { return LoadPhoneBook(opt.phoneBookPath); }

    ChildSpec ChildJob(const std::vector<std::string>& argv) const {
        ChildSpec job;
        job.argv = argv;
        job.workDir = opt.workDir;
        return job;
    }

    // Whether the entry's link is up. ownDial: the server's dial command has
    // succeeded, which is all an entry with nothing to check can tell.
    bool Probe(const PhoneBookEntry& e, bool ownDial) const {
        // The first check the entry has decides alone: with both status and interface set, the
        // interface is not looked at. Call this without holding mu, because a status command may
        // run for statusLimitMs and the status calls would have to wait for it.
        if (!e.status.empty()) return RunChild(ChildJob(e.status), opt.statusLimitMs).Succeeded();
        if (!e.interface.empty()) return !InterfaceIPv4(e.interface).empty();
        if (!e.address.empty()) return AddressIsLocal(e.address);
        return ownDial;
    }

    static std::string LocalAddressOf(const PhoneBookEntry& e) {
        if (!e.interface.empty()) return InterfaceIPv4(e.interface);
        return e.address;
    }

    // Waits up to ms for the session to be cancelled or the layer stopped;
    // true when it was.
    bool WaitCancel(const std::shared_ptr<Session>& s, uint32_t ms) {
        std::unique_lock<std::mutex> lock(mu);
        // The condition is tested before sleeping, so a hang-up that came earlier returns true at
        // once. On a timeout the result is the condition's value at that moment.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s->cancel || stopping; });
    }

    bool Cancelled(const std::shared_ptr<Session>& s) {
        std::lock_guard<std::mutex> lock(mu);
        return s->cancel || stopping;
    }

    void SetState(const std::shared_ptr<Session>& s, uint32_t state, bool gone = false) {
        std::lock_guard<std::mutex> lock(mu);
        s->state = state;
        // gone is only ever set here, never cleared; a new dial makes a new Session instead.
        if (gone) s->gone = true;
        // The address is taken once, on reaching connected, and GetProjection hands out this
        // stored copy.
        if (state == kRasStateConnected) s->local = LocalAddressOf(s->entry);
    }

    void Notify(const std::shared_ptr<Session>& s, uint32_t state, uint32_t error) {
        // The lock is released again before notify runs, so the notifier may call HangUp or
        // GetConnectStatus without a deadlock. Once cancel or stopping has been seen, nothing more
        // is reported.
        if (!Cancelled(s)) s->notify(s->handle, state, error);
    }

    // The hang-up: the entry's command, then the link going away, both within
    // the hang-up limit; the session is gone afterwards whatever happened.
    void TakeDown(const std::shared_ptr<Session>& s) {
        // Taken before the command, so that both parts share one limit: with 30000 ms, a command
        // that takes 20 s leaves 10 s for the link to go away.
        const auto start = std::chrono::steady_clock::now();
        if (!s->entry.hangup.empty()) RunChild(ChildJob(s->entry.hangup), opt.hangupLimitMs);
        const auto limit = std::chrono::milliseconds(opt.hangupLimitMs);
        // Probing with ownDial false makes an entry with nothing to check count as down, so the
        // loop ends at once for it.
        while (std::chrono::steady_clock::now() - start < limit && Probe(s->entry, false)) {
            std::unique_lock<std::mutex> lock(mu);
            // Waits on stopping alone. cancel is normally already set here, and testing it would
            // turn the pause into a busy loop.
            cv.wait_for(lock, std::chrono::milliseconds(opt.watchPeriodMs), [&] { return stopping; });
            if (stopping) break;
        }
        SetState(s, kRasStateDisconnected, true);
    }

    // Runs one session from dial to hang-up on its own thread. Each way out passes through
    // TakeDown, which sets gone; without that Dial would answer kRasErrorPortOpen from then on.
    void DialWorker(std::shared_ptr<Session> s, std::string user, std::string password) {
        Notify(s, kStateOpenPort, 0);
        if (!s->entry.dial.empty()) {
            ChildSpec job = ChildJob(s->entry.dial);
            job.env.push_back("QELTA_DIAL_ENTRY=" + s->entry.name);
            job.env.push_back("QELTA_DIAL_USER=" + user);
            // The password goes one way or the other: once the entry names a variable, nothing is
            // written to standard input.
            if (!s->entry.passwordEnv.empty()) job.env.push_back(s->entry.passwordEnv + "=" + password);
            else if (!password.empty()) job.stdinText = password + "\n";
            ChildProcess child;
            bool ok = child.Start(job);
            if (ok) {
                Notify(s, kStateConnectDevice, 0);
                // Waits in short slices so that a hang-up or Stop can interrupt a long dial
                // command. The child is killed before TakeDown so that it does not bring the link
                // up while the hang-up runs.
                while (!child.Wait(kDialPollMs)) {
                    if (Cancelled(s)) {
                        child.Kill();
                        TakeDown(s);
                        return;
                    }
                }
                ok = child.Succeeded();
            }
            // A command that could not be started and one that failed are treated alike, both as
            // kRasErrorDevice.
            if (!ok) {
                // The state is set before the notice, so a notifier that asks GetConnectStatus
                // sees the same state. gone stays false, which keeps the handle valid during the
                // hold until the caller hangs up or kFailedDialHoldMs runs out.
                SetState(s, kRasStateDisconnected);
                Notify(s, kRasStateDisconnected, kRasErrorDevice);
                WaitCancel(s, kFailedDialHoldMs);
                TakeDown(s);
                return;
            }
        }
        Notify(s, kStateDeviceConnected, 0);
        // A dial command may return before the link is usable, so the link itself is awaited.
        // There is no time limit here: the wait ends when the link is up, or on a hang-up or Stop.
        while (!Probe(s->entry, true)) {
            if (WaitCancel(s, opt.watchPeriodMs)) {
                TakeDown(s);
                return;
            }
        }
        SetState(s, kStateAuthenticated);
        Notify(s, kStateAuthenticated, 0);
        // Setting the state also stores the local address, so GetProjection can already answer
        // when the notifier hears of the connection.
        SetState(s, kRasStateConnected);
        Notify(s, kRasStateConnected, 0);
        // Watch the link while it is ours.
        while (!WaitCancel(s, opt.watchPeriodMs)) {
            // An entry with nothing to check counts as up here, so its session lasts until a
            // hang-up or Stop.
            if (!Probe(s->entry, true)) {
                SetState(s, kRasStateDisconnected);
                Notify(s, kRasStateDisconnected, kRasErrorRemoteClosed);
                // As after a failed dial, the disconnected state stays readable until the caller
                // hangs up or the hold runs out.
                WaitCancel(s, kFailedDialHoldMs);
                break;
            }
        }
        TakeDown(s);
    }

    void MonitorPass() {
        // Probes into a map of its own without the lock and swaps the result in at the end, so
        // EnumConnections sees a whole pass or the one before, and does not wait for status
        // commands. If the book cannot be read the map is empty and no link but the server's own
        // is listed.
        std::map<std::string, bool> seen;
        if (auto book = Book()) {
            for (const auto& e : book->entries) seen[e.name] = Probe(e, false);
        }
        std::lock_guard<std::mutex> lock(mu);
        up = std::move(seen);
    }

    void Monitor() {
        for (;;) {
            // The first pass runs at once. The period counts from the end of a pass, so slow
            // status commands stretch the interval.
            MonitorPass();
            std::unique_lock<std::mutex> lock(mu);
            if (cv.wait_for(lock, std::chrono::milliseconds(opt.monitorPeriodMs), [&] { return stopping; })) break;
        }
        // The loop's lock was released when break left its scope; mu is not recursive, so taking
        // it again here depends on that.
        std::lock_guard<std::mutex> lock(mu);
        monitorRunning = false;
        cv.notify_all();
    }
};

DialUpApi::~DialUpApi() = default;

// The options must be in place before the monitor starts, as it reads them without a lock. Lines
// skipped in the phone book are logged here only; later readings do not report them.
PhoneBookDialUp::PhoneBookDialUp(PhoneBookDialUpOptions options) : shared_(std::make_shared<Shared>()) {
    shared_->opt = std::move(options);
    if (auto book = shared_->Book()) {
        for (const auto& p : book->problems)
            LogPrintf(0, "Phone book %.200s - %.100s\n", shared_->opt.phoneBookPath.c_str(), p.c_str());
    }
    std::shared_ptr<Shared> s = shared_;
    s->monitorRunning = true;
    // The thread captures the shared state and not this, so it can go on after the object is
    // destroyed.
    if (!StartWorkerThread("dial-up monitor", [s] { s->Monitor(); })) {
        s->monitorRunning = false;
        LogPrintf(-1, "Dial-up links will not be watched - no monitor thread\n");
    }
}

PhoneBookDialUp::~PhoneBookDialUp() { Stop(); }

// Sets the flag, wakes the waiting threads and returns without joining them. A worker with a
// session still goes through TakeDown and so runs the hang-up command; Dial refuses from now on.
void PhoneBookDialUp::Stop() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->stopping = true;
    shared_->cv.notify_all();
}

// Runs in the caller's thread, which waits for the probe of each entry in turn.
void PhoneBookDialUp::RefreshNow() { shared_->MonitorPass(); }

uint32_t PhoneBookDialUp::Dial(const std::string& entry, const std::string& user, const std::string& password,
                               DialNotifier notifier, RasHandle& handle) {
    handle = 0;
    auto book = shared_->Book();
    const PhoneBookEntry* e = book ? book->Find(entry) : nullptr;
    // An unreadable phone book and an unknown name give the same error.
    if (e == nullptr) return kRasErrorNoEntry;
    auto s = std::make_shared<Shared::Session>();
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        if (shared_->stopping) return kRasErrorPortNotAvailable;
        // One session at a time: a failed or lost one also blocks until its worker has set gone.
        if (shared_->session && !shared_->session->gone) return kRasErrorPortOpen;
        s->handle = shared_->nextHandle++;
        // Handle 0 is skipped on wrap-around because EnumConnections uses it for links the server
        // did not dial.
        if (shared_->nextHandle == 0) shared_->nextHandle = 1;
        // Copied because e points into book, which ends with this call while the worker goes on
        // using the entry.
        s->entry = *e;
        s->notify = std::move(notifier);
        shared_->session = s;
    }
    std::shared_ptr<Shared> shared = shared_;
    // The worker may notify before Dial has returned and filled in handle; the notice carries the
    // handle itself.
    if (!StartWorkerThread("dial-up", [shared, s, user, password] { shared->DialWorker(s, user, password); })) {
        std::lock_guard<std::mutex> lock(shared_->mu);
        // The session was already published, so it must be marked gone or it would block each
        // later dial.
        s->gone = true;
        return kRasErrorPortNotAvailable;
    }
    handle = s->handle;
    return 0;
}

// Only asks for the hang-up and returns; the worker does it. Until it has finished,
// GetConnectStatus still gives a state, and after that kErrorInvalidHandle, which tells the caller
// the link is down.
uint32_t PhoneBookDialUp::HangUp(RasHandle handle) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto& s = shared_->session;
    if (!s || s->handle != handle || s->gone) return kErrorInvalidHandle;
    s->cancel = true;
    shared_->cv.notify_all();
    return 0;
}

uint32_t PhoneBookDialUp::GetConnectStatus(RasHandle handle, uint32_t& state) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    const auto& s = shared_->session;
    if (!s || s->handle != handle || s->gone) return kErrorInvalidHandle;
    state = s->state;
    return 0;
}

uint32_t PhoneBookDialUp::EnumConnections(std::vector<ActiveConnection>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(shared_->mu);
    const auto& s = shared_->session;
    const bool own = s && !s->gone;
    if (own) out.push_back({s->entry.name, s->handle, s->state});
    for (const auto& [name, isUp] : shared_->up) {
        // The monitor may have seen the server's own link too; it is listed once, with its real
        // handle and state.
        if (!isUp || (own && name == s->entry.name)) continue;
        out.push_back({name, 0, kRasStateConnected});
    }
    return 0;
}

uint32_t PhoneBookDialUp::GetProjection(RasHandle handle, std::string& local, std::string& server) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    const auto& s = shared_->session;
    if (!s || s->handle != handle || s->gone) return kErrorInvalidHandle;
    // An entry with neither interface nor address has no known local
    // address; that is not an error, sessions are then all counted local.
    local = s->local;
    server.clear();
    return 0;
}

bool PhoneBookDialUp::ErrorString(uint32_t code, std::string& text) {
    for (const auto& e : kErrorTexts) {
        if (e.code == code) {
            text = e.text;
            return true;
        }
    }
    return false;
}

// Takes the first IPv4 address the system lists for the interface. Entries without an address are
// passed over, since ifa_addr may be null.
std::string InterfaceIPv4(const std::string& name) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string out;
    for (auto* a = list; a != nullptr && out.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if ((a->ifa_flags & IFF_UP) == 0 || name != a->ifa_name) continue;
        char buf[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out = buf;
    }
    freeifaddrs(list);
    return out;
}

bool AddressIsLocal(const std::string& dotted) {
    in_addr want{};
    // Text that is not a dotted IPv4 address gives false before the interfaces are looked at.
    if (inet_pton(AF_INET, dotted.c_str(), &want) != 1) return false;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (auto* a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if ((a->ifa_flags & IFF_UP) == 0) continue;
        // Both values are in network byte order, so they compare without conversion.
        found = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == want.s_addr;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace qelta
