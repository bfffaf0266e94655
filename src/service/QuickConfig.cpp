// QuickConfig - install qelta.service.
//
// The steps and texts follow the service wrapper's design; creating the
// service entry here is: the service user exists (useradd when missing),
// the unit file is written (refused when one is there, as a second create
// is), the manager reloads and enables it. The server runs as that user,
// so the registry file, its lock file and directory and the base directory
// are handed to it.
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "core/InstallMarker.h"
#include "core/Settings.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"
#include "service/KeyInput.h"
#include "service/ServiceConfig.h"
#include "service/ServiceConsole.h"
#include "service/ServiceManager.h"
#include "service/ServiceTexts.h"

namespace qelta {

namespace {

using namespace service_texts;

constexpr uint32_t kErrorServiceExists = 1073;
constexpr uint32_t kErrorNoSuchUser = 1317;
constexpr uint32_t kUseraddTimeoutMs = 60000;

uid_t chownUid = 0;
gid_t chownGid = 0;

int ChownEntry(const char* path, const struct stat*, int, FTW*) {
    return ::lchown(path, chownUid, chownGid) == 0 ? 0 : errno;
}

// The whole tree, links themselves and not what they point at.
uint32_t ChownTree(const std::string& dir, uid_t uid, gid_t gid) {
    chownUid = uid;
    chownGid = gid;
    const int rc = ::nftw(dir.c_str(), ChownEntry, 16, FTW_PHYS | FTW_MOUNT);
    if (rc == 0) return 0;
    return rc > 0 ? ErrnoToError(rc) : ErrnoToError(errno);
}

uint32_t ChownOne(const std::string& path, uid_t uid, gid_t gid) {
    if (::lchown(path.c_str(), uid, gid) == 0 || errno == ENOENT) return 0;
    return ErrnoToError(errno);
}

std::string Absolute(const std::string& path, const std::string& base) {
    if (!path.empty() && path[0] == '/') return path;
    std::string out = base;
    if (path != "." && !path.empty()) out += "/" + path;
    char real[PATH_MAX + 1] = {};
    if (::realpath(out.c_str(), real) != nullptr) return real;
    return out;
}

std::string CurrentDirectory() {
    char cwd[PATH_MAX + 1] = {};
    return ::getcwd(cwd, PATH_MAX) != nullptr ? std::string(cwd) : std::string(".");
}

bool SamePath(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The account the unit names; created as a system user when missing.
bool EnsureServiceUser(const std::string& user, const std::string& home, passwd& pw,
                       std::string& storage) {
    auto lookup = [&]() {
        storage.assign(16384, '\0');
        passwd* result = nullptr;
        return ::getpwnam_r(user.c_str(), &pw, storage.data(), storage.size(), &result) == 0 &&
               result != nullptr;
    };
    if (lookup()) return true;
    ChildSpec job;
    job.argv = {"useradd", "--system", "--user-group", "--home-dir", home, "--no-create-home",
                 "--shell", "/usr/sbin/nologin", user};
    job.inheritOutput = true;
    std::fflush(nullptr);
    const ChildResult r = RunChild(job, kUseraddTimeoutMs);
    if (!r.Succeeded()) {
        std::printf(kUserError, user.c_str(),
                    !r.started ? r.error : static_cast<uint32_t>(r.exitCode < 0 ? 1 : r.exitCode));
        return false;
    }
    if (!lookup()) {
        std::printf(kUserError, user.c_str(), kErrorNoSuchUser);
        return false;
    }
    return true;
}

// New, empty or marked as QELTA's, and no system directory (links are
// followed first, so a link to /etc is /etc). Says why when not.
bool BaseDirectoryIsOurs(const std::string& baseDir) {
    char real[PATH_MAX + 1] = {};
    const std::string resolved = ::realpath(baseDir.c_str(), real) != nullptr ? std::string(real) : baseDir;
    const char* home = std::getenv("HOME");
    if (IsSystemDirectory(resolved, home ? home : "") || IsSystemDirectory(baseDir, home ? home : "")) {
        std::printf(kBaseIsSystemDir, baseDir.c_str());
        return false;
    }
    struct stat st{};
    if (::stat(resolved.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;   // new: made below
        std::printf(kBaseNotOurs, baseDir.c_str(), kInstallMarkerName);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || !(IsEmptyDirectory(resolved) || HasInstallMarker(resolved))) {
        std::printf(kBaseNotOurs, baseDir.c_str(), kInstallMarkerName);
        return false;
    }
    return true;
}

bool HandOver(const std::string& path, bool tree, const passwd& pw, const std::string& user) {
    const uint32_t e = tree ? ChownTree(path, pw.pw_uid, pw.pw_gid) : ChownOne(path, pw.pw_uid, pw.pw_gid);
    if (e == 0) return true;
    std::printf(kOwnershipError, path.c_str(), user.c_str(), e);
    return false;
}

}  // namespace

int QuickConfig(bool quiet) {
    if (!ServiceManagerRunning()) {
        std::printf("%s", kNoSystemd);
        return 1;
    }
    const std::string self = OwnProgramPath();
    const ServiceParameters params = ParametersFor(self);
    if (!quiet) {
        std::printf("%s", kConfigIntro);
        std::printf(kConfigDisplayName, kServiceDisplayName);
        std::printf(kConfigServiceProgram, self.c_str());
        std::printf(kConfigProgram, params.Program.c_str());
        std::printf(kConfigDirectory, params.StartDir.c_str());
        std::printf(kConfigParameters, params.ProgramParams.c_str());
    }
    if (::access(params.Program.c_str(), F_OK) != 0) {
        std::printf("%s", kConfigNoServer);
        return 1;
    }
    if (!quiet) {
        std::printf("%s", kConfigConfirm);
        std::fflush(stdout);
        if (!WaitYesOrEscape()) return 0;
    }

    // The manager is reachable when its unit directory is ours to write.
    const std::string unitDir = UnitDirectory();
    if (::access(unitDir.c_str(), W_OK | X_OK) != 0) {
        std::printf(kOpenManagerError, ErrnoToError(errno));
        return 1;
    }

    // Where the service will keep its data: refused in the program's own
    // directory, which is no place for mailboxes and logs.
    Registry& store = ProfileRegistry();
    ServerSettings settings;
    LoadSettings(store, settings);
    const std::string baseDir = Absolute(settings.BasePath, params.StartDir);
    if (SamePath(baseDir, params.StartDir)) {
        std::printf(kBaseIsProgramDir, baseDir.c_str());
        return 1;
    }
    // Everything in the base directory goes to the service user, so a
    // mistyped path must not give away other programs' files.
    if (!BaseDirectoryIsOurs(baseDir)) return 1;

    const std::string unitPath = UnitPath();
    if (::access(unitPath.c_str(), F_OK) == 0) {
        std::printf(kCreateError, kServiceName, kErrorServiceExists);
        return 1;
    }
    const std::string user = ServiceUser();
    passwd pw{};
    std::string pwStorage;
    if (!EnsureServiceUser(user, baseDir, pw, pwStorage)) return 1;

    UnitSpec job;
    job.wrapperPath = self;
    job.serverPath = params.Program;
    job.startDir = params.StartDir;
    job.user = user;
    job.registryPath = Absolute(store.Path(), CurrentDirectory());
    job.runtimeDir = RuntimeDirectory();
    std::string unit, badPath;
    if (!UnitText(job, unit, badPath)) {
        std::printf(kBadPath, badPath.c_str());
        return 1;
    }
    if (!DurableWriteFile(unitPath, unit, 0644)) {
        std::printf(kCreateError, kServiceName, GetLastError());
        return 1;
    }
    // From here a failure takes the unit away again, so that a retry
    // meets nothing of this attempt.
    auto withdraw = [&unitPath] {
        RunSystemctl({"disable", kUnitFileName});
        ::unlink(unitPath.c_str());
        RunSystemctl({"daemon-reload"});
    };
    uint32_t e = RunSystemctl({"daemon-reload"});
    if (e == 0) e = RunSystemctl({"enable", kUnitFileName});
    if (e != 0) {
        std::printf(kCreateError, kServiceName, e);
        withdraw();
        return 1;
    }

    if (!WriteParameters(store, params)) {
        std::printf(kCreateError, kServiceName, GetLastError());
        withdraw();
        return 1;
    }
    // The server writes its registry file (temporary file and rename in
    // its directory), its data and logs: all must be the service user's.
    // A directory is handed over only when it is QELTA's own.
    MakeDirectories(baseDir, 0700);
    if (!WriteInstallMarker(baseDir)) {
        std::printf(kOwnershipError, baseDir.c_str(), user.c_str(), GetLastError());
        return 1;
    }
    bool owned = HandOver(baseDir, true, pw, user) && HandOver(job.registryPath, false, pw, user) &&
                 HandOver(job.registryPath + ".lock", false, pw, user);
    const std::string regDir = DirName(job.registryPath);
    if (owned && regDir.size() > 6 && regDir.compare(regDir.size() - 6, 6, "/qelta") == 0) {
        owned = HandOver(regDir, false, pw, user);
    }
    if (!owned) return 1;

    bool start = quiet;
    if (!quiet) {
        std::printf("%s", kCreatedOk);
        std::printf("%s", kStartNowQuestion);
        std::fflush(stdout);
        start = WaitYesOrNo();
        if (!start) std::printf("%s", kRestartHint);
    }
    if (start) {
        const bool ok = RunSystemctl({"start", kUnitFileName}) == 0;
        std::printf("%s", ok ? kStartedOk : kStartFailed);
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace qelta
