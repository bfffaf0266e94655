// ServiceManager - the systemd side of installing and removing the service.
//
// The unit file in the unit directory is the service entry; the manager
// command ($QELTA_SYSTEMCTL) reloads, enables, starts, stops, disables and
// reports the unit's state. Every call runs the command from an argument
// list, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

enum class UnitState { Stopped, StopPending, Running, Unknown };

// Runs the manager command with args, its output on ours; 0 when it
// succeeded, else its exit code or the error that kept it from running.
uint32_t RunSystemctl(const std::vector<std::string>& args);

// The unit's state from "is-active"; false (error set) when the command
// could not be run at all.
bool QueryUnitState(UnitState& state, uint32_t& error);

// "active", "inactive", ... -> the state the console reports.
UnitState UnitStateFromText(const std::string& text);

}  // namespace qelta
