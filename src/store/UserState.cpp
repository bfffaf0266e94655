// UserState - the per-user run-time table.
#include "store/UserState.h"

#include <map>
#include <mutex>

#include "core/LogonThrottle.h"
#include "platform/Clock.h"

namespace qelta {

namespace {

struct State {
    int32_t waiting = 0;
    std::string mailboxPath;
};

struct FoldLess {
    using is_transparent = void;
    static unsigned char Fold(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
    }
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const unsigned char x = Fold(a[i]), y = Fold(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

struct Table {
    std::mutex mutex;
    std::map<std::string, State, FoldLess> states;

    State& At(std::string_view id) {
        auto it = states.find(id);
        if (it == states.end()) it = states.emplace(std::string(id), State{}).first;
        return it->second;
    }
};

Table& GetTable() {
    static Table* table = new Table;  // never freed: late threads may still look
    return *table;
}

}  // namespace

int32_t WaitingCount(std::string_view userId) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.states.find(userId);
    return it == t.states.end() ? 0 : it->second.waiting;
}

void SetWaitingCount(std::string_view userId, int32_t count) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.At(userId).waiting = count < 0 ? 0 : count;
}

int32_t AddWaitingCount(std::string_view userId, int32_t delta) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    State& s = t.At(userId);
    const int64_t n = static_cast<int64_t>(s.waiting) + delta;
    s.waiting = n < 0 ? 0 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
    return s.waiting;
}

std::string KeptMailboxPath(std::string_view userId) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.states.find(userId);
    return it == t.states.end() ? std::string() : it->second.mailboxPath;
}

void SetKeptMailboxPath(std::string_view userId, const std::string& path) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.At(userId).mailboxPath = path;
}

uint32_t FailedLogons(std::string_view userId) { return logon::FailedCount(userId); }

void FailedLogonDelay(const UserRecord& rec) {
    logon::Failed(rec.UserId, "");
    const uint32_t count = logon::FailedCount(rec.UserId);
    const uint32_t seconds = count < logon::kMaxDelaySeconds ? count : logon::kMaxDelaySeconds;
    GetClock().SleepMs(seconds * 1000u);
}

void ClearFailedLogons(const UserRecord& rec) { logon::Succeeded(rec.UserId, ""); }

void ResetUserStatesForTesting() {
    logon::ResetForTesting();
    Table& t = GetTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.states.clear();
}

}  // namespace qelta
