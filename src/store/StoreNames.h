// StoreNames - fixed file names of the store and the rule for names that
// become paths.
//
// Each fixed file or directory has one spelling, used when it is created.
// User ids and mapping targets become directory and file names, so a name is
// accepted only when it cannot leave the base directory or collide with the
// server's own directories and lock files.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/NoCase.h"

namespace qelta {

inline constexpr char kUserFileName[] = "USER.LST";
inline constexpr char kUserTempName[] = "USER.TMP";
inline constexpr char kUserBadName[] = "USER.BAD";
inline constexpr char kUserBackupName[] = "USER.BAK";
inline constexpr char kMappingFileName[] = "MAILBOX.MAP";
inline constexpr char kMappingTempName[] = "MAILBOX.TMP";
inline constexpr char kMappingBadName[] = "MAILBOX.BAD";
inline constexpr char kUniqueIdFileName[] = "NEXTUIDL.DAT";
inline constexpr char kOutQueueDirName[] = "OutQueue";
inline constexpr char kMailboxMarkerName[] = "QELTAinst.dat";
inline constexpr char kLockSuffix[] = ".LCK";
inline constexpr char kRemoteTarget[] = "*REMOTE";

// Field limits shared by the user and mapping records.
inline constexpr size_t kUserIdMax = 32;
inline constexpr size_t kPasswordMax = 16;

// 1 to maxLength printable characters, no "/" or "\", not beginning with
// ".", not one of the server's own directory names in any case, and not
// ending in ".LCK" (that would be another user's lock file).
bool IsValidStoreName(std::string_view name, size_t maxLength);
inline bool IsValidUserId(std::string_view id) { return IsValidStoreName(id, kUserIdMax); }
// A mapping sends mail to a user or list of that name, or to "*REMOTE".
bool IsValidMappingTarget(std::string_view target);

}  // namespace qelta
