// UninstallRun - qeltaremove from start to finish.
//
// Reads the profile's base directory from the registry file and refuses a
// base that is not QELTA's own before anything happens; asks the six
// options (Enter keeps each, the switches set what is offered) and the
// confirmation, unless --yes; then removes the service through qeltasvc,
// shuts the running server down and waits for it to end, cleans the
// registry, applies the file table, deletes the programs, and says whether
// QELTA is now wholly uninstalled.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qelta {

// Exit codes.
inline constexpr int kRemoveOk = 0;          // done (or cancelled) and nothing failed
inline constexpr int kRemoveIncomplete = 1;  // something could not be removed, or cancelled
inline constexpr int kRemoveRefused = 2;     // bad switches, unreadable registry, refused base

// args: the words after the program name.
int RunUninstall(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace qelta
