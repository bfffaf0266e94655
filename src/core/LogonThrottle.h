// LogonThrottle - the one rule that slows password guessing, for every
// server that takes a password (administration, password, POP3, SMTP AUTH,
// Mailer_Daemon, the console).
//
// Failures are counted per user and per caller address. After the n-th
// failure in a row the user, and likewise the address, is refused for n
// seconds (at most kMaxDelaySeconds); a refused attempt is answered at once
// and its password is never looked at, so sleeping sessions hold nothing
// and parallel sessions cannot guess faster than one at a time. An address
// that fails kLockoutFailures times in a row is locked out for
// kLockoutSeconds, and the administrator is alerted once when that starts.
// A good logon clears the user's and the address's count.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelta::logon {

inline constexpr uint32_t kMaxDelaySeconds = 10;
inline constexpr uint32_t kLockoutFailures = 10;
inline constexpr uint32_t kLockoutSeconds = 15 * 60;

// Before a password is checked: false when the user's or the address's
// delay is pending or the address is locked out. An empty user (unknown
// name) or an empty address is simply not looked at.
bool Check(std::string_view user, std::string_view address);
// After a wrong password (or an unknown user, with user "").
void Failed(std::string_view user, std::string_view address);
// After a good logon.
void Succeeded(std::string_view user, std::string_view address);

// Failures in a row of this user (for displays and tests).
uint32_t FailedCount(std::string_view user);

// Tests only: forgets everything.
void ResetForTesting();

}  // namespace qelta::logon
