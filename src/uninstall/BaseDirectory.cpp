// BaseDirectory - resolving the base directory and the refusal rules.
#include "uninstall/BaseDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace qelta {

namespace {

// Directories of the system itself, and the parents of everyone's data.
constexpr const char* kSystemDirectories[] = {
    "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/lost+found",
    "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr",
    "/var", "/usr/bin", "/usr/games", "/usr/include", "/usr/lib", "/usr/lib32", "/usr/lib64",
    "/usr/libexec", "/usr/local", "/usr/local/bin", "/usr/local/etc", "/usr/local/lib",
    "/usr/local/sbin", "/usr/local/share", "/usr/sbin", "/usr/share", "/usr/src", "/var/backups",
    "/var/cache", "/var/lib", "/var/local", "/var/lock", "/var/log", "/var/mail", "/var/opt",
    "/var/run", "/var/spool", "/var/tmp",
};
// Whole trees that are never anyone's data.
constexpr const char* kSystemTrees[] = {"/proc/", "/sys/", "/dev/", "/boot/", "/etc/", "/bin/", "/sbin/",
                                        "/lib/", "/lib32/", "/lib64/", "/libx32/", "/usr/bin/", "/usr/sbin/",
                                        "/usr/lib/", "/usr/share/", "/usr/include/"};

// "/a//b/./c/../d/" -> "/a/b/d".
std::string Fold(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // The bound is <= so that the last part is taken too: "/a/b" (size 4) is cut at pos 0, 1 and
    // 3, and pos 5 ends the loop. A pos equal to the size gives an empty part, which is dropped.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            // A ".." at the root has nothing to take away, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// Apart from "/", a directory does not count as under itself. The '/' test keeps "/homes/ann" from
// counting as under "/home"; "/" needs its own case because it already ends in the separator.
bool IsUnder(const std::string& path, const std::string& dir) {
    return dir == "/" || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                          path[dir.size()] == '/');
}

bool LoginShell(const char* shell) {
    if (shell == nullptr || *shell == '\0') return true;  // the default shell
    const char* base = std::strrchr(shell, '/');
    base = base != nullptr ? base + 1 : shell;
    return std::strcmp(base, "nologin") != 0 && std::strcmp(base, "false") != 0 &&
           std::strcmp(base, "sync") != 0;
}

}  // namespace

std::string ResolveBaseDirectory(const std::string& configured) {
    // Returned unresolved so that BaseDirectoryRefusal can reject it as not absolute; realpath
    // would tie it to the current directory.
    if (configured.empty() || configured[0] != '/') return configured;
    // The longest part that exists is resolved; the rest is folded onto it.
    std::string head = Fold(configured);
    std::string tail;
    // If only "/srv" exists, "/srv/mail/new" fails twice, moving "/new" and then "/mail" to tail;
    // "/srv" then resolves and "/mail/new" is put back behind it. head was folded first, so tail
    // holds plain names only.
    for (;;) {
        char real[PATH_MAX + 1] = {};
        if (::realpath(head.c_str(), real) != nullptr) return Fold(std::string(real) + tail);
        if (head == "/") return Fold(configured);
        const size_t slash = head.rfind('/');
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

std::string BaseDirectoryRefusal(const std::string& dir, const std::vector<std::string>& homes) {
    if (dir.empty() || dir[0] != '/') return "not an absolute path";
    if (dir == "/") return "the root directory";
    // Exact matches only: "/srv" and "/var/lib" are refused, while "/srv/mail" gets past this
    // list. The trees below end in '/', so they refuse everything beneath them.
    for (const char* d : kSystemDirectories) {
        if (dir == d) return "a system directory";
    }
    for (const char* t : kSystemTrees) {
        if (dir.compare(0, std::strlen(t), t) == 0) return "a system directory";
    }
    for (const std::string& home : homes) {
        if (home.empty() || home[0] != '/') continue;
        // dir comes resolved, so a home reached through a link must be resolved too, or the two
        // would not compare equal.
        const std::string h = ResolveBaseDirectory(home);
        if (dir == h) return "a home directory";
        // With a home of "/data/ann", "/data" is refused here, but "/data/ann/qelta" passes.
        if (IsUnder(h, dir)) return "a directory that holds a home directory";
    }
    return {};
}

std::vector<std::string> HomeDirectories() {
    std::vector<std::string> homes;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') homes.push_back(h);
    ::setpwent();
    while (passwd* pw = ::getpwent()) {
        if (pw->pw_dir != nullptr && *pw->pw_dir != '\0' && LoginShell(pw->pw_shell)) {
            homes.push_back(pw->pw_dir);
        }
    }
    ::endpwent();
    return homes;
}

}  // namespace qelta
