// Programs - the installed programs the uninstaller removes.
//
// The four programs are the ones beside qeltaremove (where `cmake
// --install` put them); qeltaremove itself goes only when everything else
// does. Programs the Debian package installed are left to the package
// tools, and a build directory's programs are never removed.
#pragma once

#include <string>
#include <vector>

#include "uninstall/FileTable.h"

namespace qelta {

enum class ProgramDirKind { Installed, Packaged, BuildTree };

// query: the package tools' search ("dpkg-query"), asked which package
// holds self; a program that cannot be run counts as no package.
ProgramDirKind ClassifyProgramDir(const std::string& dir, const std::string& self,
                                  const std::string& query);

inline constexpr char kPackageQuery[] = "dpkg-query";

struct ProgramRemoval {
    std::vector<std::string> removed;
    std::vector<RemoveFailure> failures;
};

// Deletes qelta, qeltasvc and qeltawiz from dir, and self too when asked.
ProgramRemoval RemovePrograms(const std::string& dir, const std::string& self, bool includeSelf);

}  // namespace qelta
