// UserFile - USER.LST: loading, saving and the default administrator.
//
// LoadUsers reads the file of any of the six versions and publishes the
// list; SaveUsers writes version 6. A file that cannot be used (unknown
// version, too short for a version, a read error, records with ids that may
// not become mailbox names) is copied to USER.BAD and logged, and the server
// runs with what could be read, or with the default administrator; such a
// file is never replaced by the default list. Only when there is no file at
// all is the default list written as USER.LST.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "store/RecordFile.h"
#include "store/UserList.h"

namespace qelta {

inline constexpr char kDefaultAdminId[] = "Postmaster";

// skipped: records left out for an invalid or repeated user id.
struct UserFileContents : RecordFileReport {
    UserList users;
};

// Parses an open USER.LST (any version) from its start.
UserFileContents ReadUserFile(int fd);

// Loads base/USER.LST into a new published list; false when the file was
// present but not wholly usable (it is then kept as USER.BAD), or when the
// default list could not be written where there was no file.
bool LoadUsers();
// Writes the list as version 6 (temporary file, fsync, rename); false with
// the last error set when USER.LST was not replaced.
bool SaveUsers(const UserList& list);
// The one way to change the users: under ConfigLock, copies the published
// list, applies change, saves the copy and publishes it. Nothing is
// published when change returns false or the save fails (false then).
bool ChangeUsers(const std::function<bool(UserList&)>& change);
// Copies USER.LST to USER.BAK (before an import replaces the list).
bool BackupUserFile();

// The list a server without users starts with: "Postmaster", an
// administrator whose password is the InitialAdminPassword setting.
UserList DefaultUserList();

}  // namespace qelta
