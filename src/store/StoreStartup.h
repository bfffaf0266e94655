// StoreStartup - plugs the user list, the mappings and the mailbox store
// into the server's start-up.
//
// Start-up loads USER.LST and MAILBOX.MAP, counts the waiting messages once
// the servers run and removes the lock files a crash left behind.
#pragma once

namespace qelta {

// Fills the store's start-up slots; called once from main before start-up.
void InstallStoreHooks();

// Logs (level -1, and on a terminal's standard error) every administrator
// whose password is still the built-in one; true when there was one.
bool WarnBuiltInAdminPassword();

}  // namespace qelta
