// ConsoleSessions - session tokens, CSRF tokens and idle expiry.
#include "ui/ConsoleSessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/Clock.h"

namespace qelta {

// Keeps the logged-on sessions in one map from cookie token to user, CSRF token and last use. Open
// creates an entry, Use finds it and restarts its idle time, and Close or Clear removes entries.
// Expired ones are removed only when Use runs, so Count may include sessions already past the
// limit. One mutex guards the map.
std::string RandomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: 0xA7 becomes "a7", and 16 bytes become 32 digits.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool TokensEqual(const std::string& a, const std::string& b) {
    // Two empty texts do not match, so a missing token cannot equal another missing one.
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ConsoleSessions::Open(const std::string& user, std::string& token, std::string& csrf) {
    token = RandomToken();
    csrf = RandomToken();
    if (token.empty() || csrf.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[token] = ConsoleSession{user, csrf, GetClock().TickCount()};
    return true;
}

// Takes no lock itself; the caller must hold mutex_.
void ConsoleSessions::DropIdle(uint32_t now, uint32_t idleMs) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Unsigned subtraction carries across the wrap of the tick count: 0x10 - 0xFFFFFFF0 is 32
        // ms. A session idle for exactly idleMs stays.
        if (now - it->second.lastUse > idleMs) {
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<ConsoleSession> ConsoleSessions::Use(const std::string& token, uint32_t idleMs) {
    if (token.size() != 32) return std::nullopt;
    const uint32_t now = GetClock().TickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    DropIdle(now, idleMs);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    it->second.lastUse = now;
    // Returns a copy, which the caller can read after the lock is gone.
    return it->second;
}

bool ConsoleSessions::Alive(const std::string& token, uint32_t idleMs) {
    const uint32_t now = GetClock().TickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(token);
    // Tests the limit itself, since this path neither drops idle sessions nor touches lastUse.
    return it != sessions_.end() && now - it->second.lastUse <= idleMs;
}

void ConsoleSessions::Close(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(token);
}

size_t ConsoleSessions::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

void ConsoleSessions::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.clear();
}

ConsoleSessions& Sessions() {
    static ConsoleSessions sessions;
    return sessions;
}

}  // namespace qelta
