// Programs - telling an installation from a package or a build, and the
// deletion of the program files.
#include "uninstall/Programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"

namespace qelta {

namespace {

constexpr const char* kPrograms[] = {"qelta", "qeltasvc", "qeltawiz"};
constexpr uint32_t kQueryTimeoutMs = 30000;

}  // namespace

ProgramDirKind ClassifyProgramDir(const std::string& dir, const std::string& self,
                                  const std::string& query) {
    if (::access(JoinPath(dir, "CMakeCache.txt").c_str(), F_OK) == 0) return ProgramDirKind::BuildTree;
    ChildSpec job;
    job.argv = {query, "--search", self};
    return RunChild(job, kQueryTimeoutMs).Succeeded() ? ProgramDirKind::Packaged : ProgramDirKind::Installed;
}

ProgramRemoval RemovePrograms(const std::string& dir, const std::string& self, bool includeSelf) {
    ProgramRemoval r;
    std::vector<std::string> paths;
    for (const char* name : kPrograms) paths.push_back(JoinPath(dir, name));
    if (includeSelf) paths.push_back(self);
    for (const std::string& path : paths) {
        struct stat st{};
        // Only files: a directory of that name is not ours.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            r.removed.push_back(path);
        } else if (errno != ENOENT) {
            r.failures.push_back({path, ErrnoToError(errno)});
        }
    }
    return r;
}

}  // namespace qelta
