// InstallMarker - marking and recognising QELTA's base directory.
#include "core/InstallMarker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace qelta {

bool WriteInstallMarker(const std::string& dir) {
    // A marker already there in another letter case is accepted, so no second one is created
    // beside it.
    if (HasInstallMarker(dir)) return true;
    return DurableWriteFile(dir + "/" + kInstallMarkerName, "", 0600);
}

bool HasInstallMarker(const std::string& dir) { return !FindFileNoCase(dir, kInstallMarkerName).empty(); }

// A directory that cannot be opened, or does not exist, gives false and so is never taken for an
// empty one.
bool IsEmptyDirectory(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Every directory lists these two entries, so they do not count as content; hidden files
        // do.
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// Trailing slashes are cut from both paths before comparing, so "/etc//" becomes "/etc", while "/"
// keeps its single slash.
bool IsSystemDirectory(const std::string& path, const std::string& home) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    static const char* const kSystem[] = {
        "/",          "/bin",      "/boot",     "/dev",      "/etc",       "/home",     "/lib",
        "/lib32",     "/lib64",    "/libx32",   "/media",    "/mnt",       "/opt",      "/proc",
        "/root",      "/run",      "/sbin",     "/srv",      "/sys",       "/tmp",      "/usr",
        "/usr/bin",   "/usr/lib",  "/usr/local", "/usr/sbin", "/usr/share", "/var",     "/var/cache",
        "/var/lib",   "/var/local", "/var/log", "/var/mail", "/var/opt",   "/var/spool", "/var/tmp",
        "/var/www",
    };
    // Only the whole path matches: "/var/lib" is refused, but a directory below it such as
    // "/var/lib/mail" is not.
    for (const char* s : kSystem)
        if (p == s) return true;
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // An empty home matches nothing.
    return !h.empty() && p == h;
}

}  // namespace qelta
