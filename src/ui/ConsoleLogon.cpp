// ConsoleLogon - administrator checks for the console's logon.
#include "ui/ConsoleLogon.h"

#include <string>

#include "core/Log.h"
#include "core/Settings.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta {

namespace {

// Decides whether a typed or configured user id and password belong to an administrator, and hands
// the outcome back as a LogonResult. A typed logon looks the user up, checks the password, and on
// refusal goes through ConsoleLogonFailed, which writes the log line and charges the delay; on
// success it clears the user's failed logons. The automatic logon takes its credentials from the
// settings and skips that accounting.
constexpr size_t kUserIdMax = 32;
constexpr size_t kPasswordMax = 16;

LogonResult Refused(const char* error) {
    LogonResult r;
    r.error = error;
    return r;
}

}  // namespace

void ConsoleLogonFailed(const UserRecord* rec, std::string_view typed, const std::string& address) {
    // What was typed goes into the log: no line breaks or other controls.
    std::string shown(typed);
    for (char& c : shown) {
        // Without the cast a byte such as 0xC3 is negative where char is signed, and would be
        // taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    LogPrintf(0, "Console: Invalid Logon for %.32s from %.100s\n", shown.c_str(), address.c_str());
    if (rec) FailedLogonDelay(*rec);
}

LogonResult ConsoleLogon(std::string_view user, std::string_view password, const std::string& address) {
    auto users = GetUsers();
    const UserRecord* rec = nullptr;
    if (!user.empty() && user.size() <= kUserIdMax) {
        std::ptrdiff_t i = users->IndexOf(user);
        // rec points into the records users holds, so users has to stay in scope as long as rec is
        // used.
        if (i >= 0) rec = &users->Records()[size_t(i)];
    }
    // Longer than the field it was typed into: never a stored password.
    if (!rec || !rec->Administrator || password.size() > kPasswordMax || !CheckPassword(*rec, password)) {
        ConsoleLogonFailed(rec, user.substr(0, kUserIdMax), address);
        return Refused(kInvalidLogon);
    }
    ClearFailedLogons(*rec);
    LogPrintf(0, "Console: %.32s logged on from %.100s\n", rec->UserId.c_str(), address.c_str());
    LogonResult r;
    r.ok = true;
    r.user = rec->UserId;
    return r;
}

LogonResult ConsoleAutoLogon(bool loopback) {
    auto s = GetSettings();
    if (!loopback || s->LoginPassword.empty()) return Refused(kInvalidLogon);
    auto users = GetUsers();
    std::ptrdiff_t i = users->IndexOf(s->LoginUser);
    if (i < 0) return Refused(kInvalidLogon);
    const UserRecord& rec = users->Records()[size_t(i)];
    // The user exists here, so bad settings get their own text; an empty LoginPassword or an
    // unknown LoginUser has already ended with kInvalidLogon.
    if (!rec.Administrator || !CheckPassword(rec, s->LoginPassword)) return Refused(kBadAutoLogon);
    LogPrintf(0, "Console: %.32s logged on automatically\n", rec.UserId.c_str());
    LogonResult r;
    r.ok = true;
    r.user = rec.UserId;
    return r;
}

}  // namespace qelta
