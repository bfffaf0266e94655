// HousekeepingStartup - plugs the housekeeper, Mailer_Daemon, the
// autoresponders and the summary log into start-up and the router.
#pragma once

namespace qelta {

// Called by main before the server starts.
void InstallHousekeeping();

}  // namespace qelta
