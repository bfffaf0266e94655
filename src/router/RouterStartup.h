// RouterStartup - connects the router to the rest of the server.
#pragma once

namespace qelta {

// Installs the router where lower layers call it: the administrator-alert
// sender, the local-address test of the user list, the address-parsing
// lookups and the TESTIN command. Called once by start-up before any
// thread starts.
void InstallRouterHooks();

}  // namespace qelta
