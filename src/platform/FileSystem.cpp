// FileSystem - durable writes, temporary names and sorted listings.
//
// A rename is only durable once the directory that holds the new name is
// fsynced, so every replace ends with a directory fsync. Temporary names
// follow the "<pre><hex>.TMP" pattern the rest of the server matches on.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {
namespace {

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (it can report a
    // delayed write error).
    bool Close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Dir {
public:
    explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* Get() const { return dir_; }

private:
    DIR* dir_;
};

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::atomic<uint32_t> g_tempCalls{0};

}  // namespace

bool FsyncFile(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool SyncFileSystemOf(int fd) {
    while (::syncfs(fd) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool FsyncDirectoryOf(const std::string& path) {
    Fd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    while (::fsync(dir.Get()) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot sync a directory; the rename stands.
        if (errno == EINVAL) return true;
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool DurableWriteFile(const std::string& path, std::string_view data, uint32_t mode) {
    std::string temp = path + ".tmpXXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.Get(), data);
    if (!ok) SetLastErrorFromErrno();
    ok = ok && FsyncFile(fd.Get());
    if (ok && !fd.Close()) {
        SetLastErrorFromErrno();
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        SetLastErrorFromErrno();
        ok = false;
    }
    if (!ok) {
        uint32_t err = GetLastError();
        ::unlink(temp.c_str());
        SetLastError(err);
        return false;
    }
    return FsyncDirectoryOf(path);
}

bool DurableRename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!FsyncDirectoryOf(to)) return false;
    if (DirName(from) != DirName(to)) return FsyncDirectoryOf(from);
    return true;
}

namespace {

// The first "<prefix><hex>.TMP" in dir that make(path) can claim: make
// returns 0, or the errno, EEXIST meaning "taken, try the next".
template <typename Make>
std::string ClaimTempName(const std::string& dir, const std::string& prefix, Make make) {
    std::string pre = prefix.substr(0, 3);
    if (pre.find('/') != std::string::npos || pre.find('\0') != std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return "";
    }
    // Seeded from the time like the system service; the call counter keeps
    // calls within one millisecond from walking the same run of names.
    Clock& clock = GetClock();
    uint32_t seed = static_cast<uint32_t>(clock.NowMs()) ^ clock.TickCount();
    seed += g_tempCalls.fetch_add(1, std::memory_order_relaxed);
    uint32_t unique = seed & 0xFFFF;
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        if (unique == 0) unique = 1;  // 0 never names a file
        char name[16];
        std::snprintf(name, sizeof name, "%X.TMP", static_cast<unsigned>(unique));
        std::string path = JoinPath(dir, pre + name);
        const int error = make(path);
        if (error == 0) return path;
        if (error != EEXIST) {
            errno = error;
            SetLastErrorFromErrno();
            return "";
        }
        unique = (unique + 1) & 0xFFFF;
    }
    SetLastError(kErrorFileExists);
    return "";
}

}  // namespace

std::string MakeTempFile(const std::string& dir, const std::string& prefix) {
    return ClaimTempName(dir, prefix, [](const std::string& path) {
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_CLOEXEC | O_WRONLY, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

namespace {
std::atomic<bool> g_unnamedAllowed{true};
// Whether an unnamed file can be given a name at all (through /proc, or
// AT_EMPTY_PATH with its capability): 0 not yet known, 1 yes, 2 no. Without
// it a file that must stay could never be named, so none is made unnamed.
std::atomic<int> g_linkable{0};

bool Linkable(const std::string& dir) {
    if (g_linkable.load() != 0) return g_linkable.load() == 1;
    const int probe = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) return false;  // decided by a directory that has them
    // Under a partial name, which start-up deletes should we die just here.
    const std::string named = LinkUnnamedFile(probe, dir, "~W");
    ::close(probe);
    if (!named.empty()) ::unlink(named.c_str());
    g_linkable = named.empty() ? 2 : 1;
    return !named.empty();
}
}  // namespace

void AllowUnnamedFilesForTesting(bool allowed) { g_unnamedAllowed = allowed; }

int OpenUnnamedFile(const std::string& dir) {
#ifdef O_TMPFILE
    if (!g_unnamedAllowed || !Linkable(dir)) {
        SetLastError(kErrorNotSupported);
        return -1;
    }
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) SetLastErrorFromErrno();
    return fd;
#else
    (void)dir;
    SetLastError(kErrorNotSupported);
    return -1;
#endif
}

bool LinkUnnamedFileTo(int fd, const std::string& path) {
    // Through /proc any owner may link its file; AT_EMPTY_PATH needs a
    // capability, but works without /proc mounted.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

std::string LinkUnnamedFile(int fd, const std::string& dir, const std::string& prefix) {
    return ClaimTempName(dir, prefix,
                         [&](const std::string& path) { return LinkUnnamedFileTo(fd, path) ? 0 : errno; });
}

std::vector<DirEntry> ListFiles(const std::string& dir, const std::string& pattern) {
    std::vector<DirEntry> out;
    Dir d(dir);
    if (d.Get() == nullptr) {
        SetLastErrorFromErrno();
        return out;
    }
    SetLastError(kErrorSuccess);
    // "*.*" means every file to people used to the other system.
    const std::string& pat = pattern == "*.*" ? std::string("*") : pattern;
    int dfd = ::dirfd(d.Get());
    while (struct dirent* e = ::readdir(d.Get())) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (::fnmatch(pat.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // gone meanwhile
        DirEntry entry;
        entry.name = e->d_name;
        entry.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        entry.mtimeMs = entry.mtimeNs / 1000000;
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.isDir = S_ISDIR(st.st_mode);
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        if (a.mtimeNs != b.mtimeNs) return a.mtimeNs < b.mtimeNs;
        return a.name < b.name;
    });
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        SetLastErrorFromErrno();
        errno = err;
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            SetLastErrorFromErrno();
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string FindFileNoCase(const std::string& dir, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        SetLastError(kErrorInvalidParameter);
        return "";
    }
    struct stat st {};
    if (::lstat(JoinPath(dir, name).c_str(), &st) == 0) return name;
    Dir d(dir);
    if (d.Get() == nullptr) {
        SetLastErrorFromErrno();
        return "";
    }
    // Several spellings can exist; take the lowest so the answer is stable.
    std::string found;
    while (struct dirent* e = ::readdir(d.Get())) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (found.empty() || found > e->d_name) found = e->d_name;
    }
    if (found.empty()) SetLastError(kErrorFileNotFound);
    return found;
}

std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    bool aSlash = out.back() == '/';
    bool bSlash = b.front() == '/';
    if (aSlash && bSlash) {
        b.remove_prefix(1);
    } else if (!aSlash && !bSlash) {
        out += '/';
    }
    out += b;
    return out;
}

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string OwnProgramPath() {
    char buf[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool MakeDirectories(const std::string& dir, uint32_t mode) {
    if (dir.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        SetLastError(kErrorAlreadyExists);
        return false;
    }
    std::string parent = DirName(dir);
    if (parent != dir && parent != "." && parent != "/" && !MakeDirectories(parent, mode)) return false;
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace qelta
