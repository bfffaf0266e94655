// ConsoleSessions - the console's logged-on administrators.
//
// A session is a random 128-bit token (the cookie) with a second random
// token for changing requests (CSRF). Sessions live in memory only, so a
// restart ends every one of them; an idle session ends after the idle
// limit, measured on the Clock's tick count.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qelta {

inline constexpr char kSessionCookie[] = "qelta_session";
inline constexpr char kCsrfHeader[] = "X-CSRF-Token";

struct ConsoleSession {
    std::string user;   // the administrator's stored user id
    std::string csrf;
    uint32_t lastUse = 0;
};

// 128 random bits as 32 hex digits (OpenSSL's generator); "" if it fails.
std::string RandomToken();
// Comparison whose time does not depend on where the texts differ.
bool TokensEqual(const std::string& a, const std::string& b);

class ConsoleSessions {
public:
    // A new session; token and CSRF token returned. False when no random
    // token could be had.
    bool Open(const std::string& user, std::string& token, std::string& csrf);
    // The live session of token, its idle time restarted; none when
    // unknown or idle longer than idleMs (it is then forgotten).
    std::optional<ConsoleSession> Use(const std::string& token, uint32_t idleMs);
    // Whether token is a live session, without counting this as use.
    bool Alive(const std::string& token, uint32_t idleMs);
    void Close(const std::string& token);
    size_t Count();
    void Clear();

private:
    void DropIdle(uint32_t now, uint32_t idleMs);
    std::mutex mutex_;
    std::map<std::string, ConsoleSession> sessions_;
};

ConsoleSessions& Sessions();

}  // namespace qelta
