// AdminExtensions - command words that the layers above the servers add to
// the administration server (the LIST commands of the lists).
//
// An extension is installed once at start-up; a logged-in session runs it
// while holding ConfigLock, as it does its own commands.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "servers/CommandWords.h"

namespace qelta {

struct AdminExtension {
    std::string word;       // the first word of its commands, e.g. "LIST"
    std::string helpLine;   // its line in the HELP summary, with CR LF
    std::string helpText;   // what HELP <word> sends before "200 Help completed"
    // Runs one command line (w[0] is the word); replies through out.
    std::function<void(std::string_view line, const Words& w, LineOutput& out)> run;
};

void AddAdminExtension(AdminExtension extension);
// The installed extensions; never null.
std::shared_ptr<const std::vector<AdminExtension>> GetAdminExtensions();

}  // namespace qelta
