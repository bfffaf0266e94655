// StartupChecks - what start-up makes sure of before any server runs.
//
// Each check that fails is said on standard error (and logged where a log
// exists yet), so a server started by hand never runs on silently wrong
// ground: an unreadable registry file, a base directory that cannot be
// used, a descriptor limit too low for its sessions.
#pragma once

#include <string>

namespace qelta {

// The usage text of `qelta --help`.
extern const char kUsageText[];

// True for "--help", "-h" (and "/?", "/HELP" in any case).
bool IsHelpWord(const std::string& word);

// Where data lives when the registry names no BasePath: /var/lib/qelta
// for root, else $XDG_DATA_HOME/qelta, else ~/.local/share/qelta.
std::string DefaultBasePath();
// The same from the given environment and user (for tests).
std::string DefaultBasePathFor(const char* xdgDataHome, const char* home, unsigned euid);

// Makes sure the base directory exists: an existing directory is used as
// it is; a missing one is created 0700 when its parent exists. False with
// a sentence for standard error in problem.
bool PrepareBasePath(const std::string& path, std::string& problem);

// Raises the soft limit of open descriptors to the hard limit (each session
// holds a socket and a file or two); the limit in force.
unsigned long long RaiseDescriptorLimit();

}  // namespace qelta
