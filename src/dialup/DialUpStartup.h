// DialUpStartup - plugs connections, the schedule and mail cycles into the
// server's start-up, main window and shutdown.
//
// InstallDialUp fills the slots of StartupHooks (schedule tick, time change,
// the connection messages and WM_CLIENT_DONE, the tray's connection
// commands, hang-up and unload) and the store's immediate-send check. The
// dial-up layer is loaded with the schedule at start-up, once the settings
// are known.
#pragma once

namespace qelta {

void InstallDialUp();

}  // namespace qelta
