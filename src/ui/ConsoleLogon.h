// ConsoleLogon - who may log on to the console.
//
// Only administrators pass: the user id without case, the password exact.
// A wrong password costs the user's failed-logon delay; automatic logon
// with LoginUser/LoginPassword is taken only from a loopback caller, since
// anyone else reaching the port would otherwise be an administrator.
#pragma once

#include <string>
#include <string_view>

namespace qelta {

struct UserRecord;

// The text every refused logon gets.
inline constexpr char kInvalidLogon[] = "Invalid Logon";
// Told when the automatic logon settings name no administrator.
inline constexpr char kBadAutoLogon[] =
    "A bad auto-logon username and/or password was specified, please correct this if you want to log "
    "on to the properties automatically.";

struct LogonResult {
    bool ok = false;
    std::string user;    // the stored user id on success
    std::string error;   // kInvalidLogon or kBadAutoLogon
};

// A logon with typed user id and password from `address`.
LogonResult ConsoleLogon(std::string_view user, std::string_view password, const std::string& address);
// The automatic logon; refused unless loopback is true.
LogonResult ConsoleAutoLogon(bool loopback);

// The one place a failed console logon is accounted for (delay, log).
void ConsoleLogonFailed(const UserRecord* rec, std::string_view typed, const std::string& address);

}  // namespace qelta
