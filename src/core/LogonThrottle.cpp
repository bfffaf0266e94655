// LogonThrottle - failure counts, pending delays and lockouts by user and
// by caller address.
#include "core/LogonThrottle.h"

#include <map>
#include <mutex>
#include <string>

#include "core/Log.h"
#include "core/String.h"
#include "platform/Clock.h"

namespace qelta::logon {

namespace {

// Past this many entries, those without a pending delay or lockout and
// quiet for an hour are dropped, so a stream of made-up names cannot grow
// the table without bound.
constexpr size_t kPruneAbove = 10000;
// One hour in milliseconds, compared in Prune with the unsigned distance between two ticks.
constexpr uint32_t kQuietMs = 3600u * 1000u;

// Ticks are 32-bit millisecond counts that wrap, so the times here are compared by difference, not
// by size. The zeros of a new entry are never read as times, because failures and locked guard
// them.
struct Entry {
    uint32_t failures = 0;
    uint32_t lastFailure = 0;     // tick
    uint32_t refusedUntil = 0;    // tick; meaningful while failures > 0
    uint32_t lockedUntil = 0;     // tick; meaningful while locked
    bool locked = false;
};

// Orders names without regard to ASCII case, so "Bob" and "BOB" share one entry and a change of
// case gives no fresh count. Bytes outside A-Z compare as they are. is_transparent lets find take
// a string_view without building a string.
struct FoldLess {
    using is_transparent = void;
    static unsigned char Fold(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
    }
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i)
            if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]);
        // With equal beginnings the shorter key sorts first: "bob" comes before "bobby".
        return a.size() < b.size();
    }
};

// One mutex guards both maps. They are separate, so a user name that looks like an address does
// not share that address's count.
struct Table {
    std::mutex mutex;
    std::map<std::string, Entry, FoldLess> users;
    std::map<std::string, Entry, FoldLess> addresses;
};

Table& GetTable() {
    static Table* table = new Table;  // never freed: late threads may still look
    return *table;
}

// Wrap-safe: a tick later than now (within 24 days).
bool Later(uint32_t tick, uint32_t now) { return static_cast<int32_t>(tick - now) > 0; }

// Changes the entry as well as reading it, so the caller must hold the table's mutex. A lockout
// that has run out is ended here and the count returns to 0, so the next failure costs one second
// again. A delay that has merely passed leaves the count as it was.
bool Refused(Entry& e, uint32_t now) {
    if (e.locked) {
        if (Later(e.lockedUntil, now)) return true;
        e.locked = false;
        e.failures = 0;
    }
    return e.failures > 0 && Later(e.refusedUntil, now);
}

// One more failure; true when this one starts a lockout.
bool CountFailure(Entry& e, uint32_t now, bool canLock) {
    // The count stops at its maximum, since a wrap to 0 would read as no delay in Refused.
    if (e.failures < UINT32_MAX) ++e.failures;
    e.lastFailure = now;
    // A third failure at tick 50000 gives 3 seconds, so refusedUntil is 53000. From the tenth
    // failure on, the delay stays at 10 seconds.
    const uint32_t seconds = e.failures < kMaxDelaySeconds ? e.failures : kMaxDelaySeconds;
    e.refusedUntil = now + seconds * 1000u;
    // The tenth failure of an address locks it for 900 seconds. Failures that arrive while it is
    // locked neither extend that time nor return true, so one lockout gives one alert.
    if (canLock && !e.locked && e.failures >= kLockoutFailures) {
        e.locked = true;
        e.lockedUntil = now + kLockoutSeconds * 1000u;
        return true;
    }
    return false;
}

// Called with the mutex held, just before a new key is added. Busy entries stay, so the map may
// remain above the limit.
void Prune(std::map<std::string, Entry, FoldLess>& map, uint32_t now) {
    if (map.size() <= kPruneAbove) return;
    for (auto it = map.begin(); it != map.end();) {
        Entry& e = it->second;
        // Refused comes first and also ends lockouts that have run out. The unsigned subtraction
        // gives the right age across a tick wrap.
        const bool busy = Refused(e, now) || now - e.lastFailure < kQuietMs;
        it = busy ? std::next(it) : map.erase(it);
    }
}

}  // namespace

// Only looks: an unknown name or address gets no entry and nothing is counted. Either key being
// refused is enough for false.
bool Check(std::string_view user, std::string_view address) {
    Table& t = GetTable();
    const uint32_t now = GetClock().TickCount();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!user.empty()) {
        auto it = t.users.find(user);
        if (it != t.users.end() && Refused(it->second, now)) return false;
    }
    if (!address.empty()) {
        auto it = t.addresses.find(address);
        if (it != t.addresses.end() && Refused(it->second, now)) return false;
    }
    return true;
}

void Failed(std::string_view user, std::string_view address) {
    Table& t = GetTable();
    const uint32_t now = GetClock().TickCount();
    uint32_t failures = 0;
    bool lockout = false;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!user.empty()) {
            auto it = t.users.find(user);
            if (it == t.users.end()) {
                Prune(t.users, now);
                it = t.users.emplace(std::string(user), Entry{}).first;
            }
            // A user is only slowed, never locked: a stranger must not be
            // able to keep the real user out for long.
            CountFailure(it->second, now, false);
        }
        if (!address.empty()) {
            auto it = t.addresses.find(address);
            if (it == t.addresses.end()) {
                Prune(t.addresses, now);
                it = t.addresses.emplace(std::string(address), Entry{}).first;
            }
            lockout = CountFailure(it->second, now, true);
            // Copied under the lock, because the entry may be erased by another thread once the
            // lock is released.
            failures = it->second.failures;
        }
    }
    // The log and the alert run after the mutex is released, so a slow alert does not hold up
    // other logons.
    if (lockout) {
        LogPrintf(0, "Logons from %.100s locked out for %u minutes after %u failed attempts\n",
                  std::string(address).c_str(), kLockoutSeconds / 60, failures);
        AdminAlertText("QELTA - Logons locked out",
                       FormatBounded(1500, "Logons from %.100s have failed %u times in a row (last user tried: "
                              "\"%.100s\").\r\nEvery logon from that address is refused for the "
                              "next %u minutes.\r\n",
                              std::string(address).c_str(), failures, std::string(user).c_str(),
                              kLockoutSeconds / 60));
    }
}

void Succeeded(std::string_view user, std::string_view address) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!user.empty()) t.users.erase(std::string(user));
    if (!address.empty()) {
        auto it = t.addresses.find(address);
        // A locked address keeps its entry: a logon that passed Check before the lockout began
        // must not lift it.
        if (it != t.addresses.end() && !it->second.locked) t.addresses.erase(it);
    }
}

// The count stands even when the delay has passed; an unknown user gives 0.
uint32_t FailedCount(std::string_view user) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.users.find(user);
    return it == t.users.end() ? 0 : it->second.failures;
}

void ResetForTesting() {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.users.clear();
    t.addresses.clear();
}

}  // namespace qelta::logon
