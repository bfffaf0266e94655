// SettingsReload - reading the registry file again while the server runs.
//
// `qelta /RELOAD`, SIGHUP and `systemctl reload qelta` land here. Every
// value takes effect at once except those that were used once at start:
// the base directory, each server's port, interface address and enable
// switch, and LocalIPAddress. Those keep their running values; each that
// differs in the file is logged as waiting for the next start.
#pragma once

#include <string>
#include <vector>

#include "core/Settings.h"

namespace qelta {

// Names of the values only a restart applies.
const std::vector<std::string>& RestartOnlySettingNames();

// Copies the restart-only values of `running` into `fresh`; returns the
// names of those that differed.
std::vector<std::string> KeepRestartOnlySettings(const ServerSettings& running,
                                                 ServerSettings& fresh);

// Reads the file, keeps the restart-only values, publishes, logs what was
// done and runs the settingsReloaded hook. False (logged) when the file
// cannot be read or ConfigLock is held by an administrator's session.
bool ReloadSettings();

}  // namespace qelta
