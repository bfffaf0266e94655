// WizardRun - qeltawiz from start to finish.
//
// Reads the profile's configuration, refuses to go on while its server
// runs, asks the base directory, the six pages and the administrator's
// password, writes everything in one registry transaction (re-read under
// the store's lock, so nothing another writer saved meanwhile is lost) and
// prints what it wrote and the next step.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qelta {

// args: the words after the program name; returns the exit code.
int RunWizard(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace qelta
