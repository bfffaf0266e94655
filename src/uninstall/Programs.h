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

// dpkgList: the package's file list (/var/lib/dpkg/info/qelta.list).
ProgramDirKind ClassifyProgramDir(const std::string& dir, const std::string& self,
                                  const std::string& dpkgList);

inline constexpr char kDpkgFileList[] = "/var/lib/dpkg/info/qelta.list";

struct ProgramRemoval {
    std::vector<std::string> removed;
    std::vector<RemoveFailure> failures;
};

// Deletes qelta, qeltasvc and qeltawiz from dir, and self too when asked.
ProgramRemoval RemovePrograms(const std::string& dir, const std::string& self, bool includeSelf);

}  // namespace qelta
