// InstallMarker - the file that says "this base directory is QELTA's".
//
// Written into a base directory when the server, the wizard or the service
// installer makes it (or finds it empty), so the installer can later tell
// QELTA's own directory from one that was mistyped: only a directory that
// is new, empty or marked is ever handed to the service user.
#pragma once

#include <string>

namespace qelta {

// "QELTAinst.dat", the same empty marker the mailboxes and OutQueue carry.
inline constexpr char kInstallMarkerName[] = "QELTAinst.dat";

// Creates the marker in dir when it is missing; false when it cannot.
bool WriteInstallMarker(const std::string& dir);
// True when dir holds the marker (its name in any letter case).
bool HasInstallMarker(const std::string& dir);
// True when dir exists and holds nothing at all.
bool IsEmptyDirectory(const std::string& dir);

// The system's own directories (/, /etc, /usr, /var, /var/lib, /home, the
// home directory and the like), which are never a base directory; `path`
// is compared as given, so callers resolve links first.
bool IsSystemDirectory(const std::string& path, const std::string& home);

}  // namespace qelta
