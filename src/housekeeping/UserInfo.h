// UserInfo - the per-user information, plan and directory files kept in
// each mailbox directory: UserInfo.Txt, UserPlan.Txt and LDAP.DAT.
//
// LDAP.DAT holds one attribute a line, "name:value" (a run of colons is one
// separator, the value is kept untrimmed); the first line of a name counts.
// Files are replaced whole (temporary file, fsync, rename), so a reader
// sees the old file or the new one, or none, never half of one. The plan is
// written and read under StoreLock. Files are found without regard to case,
// as an administrator may have made them by hand.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

inline constexpr char kUserInfoFile[] = "UserInfo.Txt";
inline constexpr char kUserPlanFile[] = "UserPlan.Txt";
inline constexpr char kLdapDataFile[] = "LDAP.DAT";

inline constexpr char kDefaultInfoText[] = "Full Name:\r\nOther Information:";
inline constexpr char kDefaultPlanText[] =
    "This is a plan file.\r\nPut anything you want other people to know here.\r\n"
    "Users can set and query this file";

// Longest file read whole; a longer one is read up to this size.
inline constexpr size_t kUserFileReadMax = 64 * 1024;
inline constexpr size_t kAttributeNameMax = 100;
inline constexpr size_t kAttributeValueMax = 500;

using DirectoryAttributes = std::vector<std::pair<std::string, std::string>>;

// Path of a file in the user's mailbox directory, made when missing
// (existing spelling when there is one); "" when the user has no valid
// mailbox. Readers use the directory only when it exists.
std::string UserFilePath(const UserRecord& user, const char* fileName);

// The lines of the file, without line ends; false when it cannot be opened.
bool ReadUserTextLines(const UserRecord& user, const char* fileName, std::vector<std::string>& lines);
// Replaces the file with text; false (last error set) when not written.
bool WriteUserText(const UserRecord& user, const char* fileName, std::string_view text);

// Mailer_Daemon's "set plan" and "query plan": the plan is replaced by the
// lines, each cut to kPlanLineMax characters and ended by LF; it is read
// under StoreLock.
inline constexpr size_t kPlanLineMax = 255;
bool SetUserPlan(const UserRecord& user, const std::vector<std::string>& lines);
bool QueryUserPlan(const UserRecord& user, std::vector<std::string>& lines);

// Value of the first LDAP.DAT line whose name equals attribute (without
// case); "" when there is none or no file.
std::string GetDirectoryAttribute(const UserRecord& user, std::string_view attribute);
// Parses LDAP.DAT text: lines without ":" are left out.
DirectoryAttributes ParseDirectoryAttributes(std::string_view text);
// The whole file for the editor; false when it cannot be opened.
bool LoadDirectoryAttributes(const UserRecord& user, DirectoryAttributes& out);
// Replaces the file ("%.100s:%.500s\r\n" a line); on failure shows the box
// "QELTA couldn't write the modified LDAP data - ..." and returns false.
bool SaveDirectoryAttributes(const UserRecord& user, const DirectoryAttributes& pairs);

// The editor of the information text, the plan and the autoresponder text:
// <name>.txt is copied to <name>_old.txt (or that is made with the default
// text), edited with $VISUAL or $EDITOR (else "vi") when the server runs on
// a terminal, and moved back. Without a terminal the file is left to the
// console and false is returned.
bool EditUserText(const UserRecord& user, const std::string& name, std::string_view defaultText);

// Plugs the readers into the Finger and LDAP servers.
void InstallUserInfo();

}  // namespace qelta
