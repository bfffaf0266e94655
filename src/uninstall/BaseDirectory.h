// BaseDirectory - which base directory the uninstaller may clean.
//
// The base directory comes from the registry file, which anyone who can
// edit it may point anywhere. The table deletes by name, so a base of "/",
// a home directory or a system directory could lose a user's own README.TXT
// or MAIL.LOG: such a base is refused before anything is removed.
#pragma once

#include <string>
#include <vector>

namespace qelta {

// The absolute path with links resolved (as far as it exists) and "." and
// ".." parts folded; a relative path is returned as it is.
std::string ResolveBaseDirectory(const std::string& configured);

// "" when dir (resolved) may be cleaned; else why not, for the sentence
// "the base directory <dir> is <reason>".
std::string BaseDirectoryRefusal(const std::string& dir, const std::vector<std::string>& homes);

// $HOME and the home directories of the accounts one can log in with
// (service accounts keep their data directory as their home).
std::vector<std::string> HomeDirectories();

}  // namespace qelta
