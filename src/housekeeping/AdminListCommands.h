// AdminListCommands - the LIST commands of the administration server:
// lists, their members and settings, managed from a terminal.
//
// Every change is saved at once (SaveLists) and only then published; a
// change that cannot be saved is reported and not made.
#pragma once

#include <string_view>

#include "servers/CommandWords.h"

namespace qelta {

// One LIST command line (w[0] is "LIST").
void RunListCommand(std::string_view line, const Words& w, LineOutput& out);
// Adds the LIST word and HELP LIST to the administration server.
void InstallAdminListCommands();

}  // namespace qelta
