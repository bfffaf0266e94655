// PropertiesLease - the console's hold on ConfigLock while an administrator
// has the properties open.
//
// A browser can vanish without closing anything, so the hold is a lease: it
// is taken at open, renewed while the pages are in use, and given up at
// close, at logoff, when the session ends and after ConsoleLeaseSeconds
// without renewal. ConfigLock is a thread's lock, so one holder thread takes
// it for the lease and runs every change the holder's requests make; the
// administration server, the password server and Mailer_Daemon meanwhile
// find it taken and wait or answer busy as they always do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qelta {

struct LeaseState {
    bool held = false;        // someone holds the properties
    bool mine = false;        // ... and it is the asking session
    std::string user;         // who, when a console session holds them
    int64_t sinceMs = 0;      // since when (wall time)
    uint32_t seconds = 0;     // the lease time
};

enum class LeaseOpen { Ok, HeldByConsole, Busy };

// Takes the lease for session token (user). HeldByConsole: another console
// session has it (state says who and since when); Busy: ConfigLock stayed
// taken elsewhere (the administration server, a mail command) for a second.
LeaseOpen OpenProperties(const std::string& token, const std::string& user, LeaseState& state);
// Restarts the lease time; false when token does not hold the lease.
bool RenewProperties(const std::string& token);
// Gives the lease up if token holds it.
void CloseProperties(const std::string& token);
LeaseState PropertiesState(const std::string& token);
// The administrator holding the properties ("" when nobody does).
std::string PropertiesUser();

// Runs work on the holder thread, under ConfigLock, and waits for it; false
// (work not run) unless token holds the lease. Renews the lease.
bool RunUnderProperties(const std::string& token, const std::function<void()>& work);

// Lease time from the settings, in milliseconds.
uint32_t LeaseMs();

}  // namespace qelta
