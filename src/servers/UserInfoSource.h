// UserInfoSource - how the Finger and LDAP servers read the per-user
// information, plan and directory files.
//
// The files belong to the housekeeping layer, which sits above the servers;
// it plugs its readers in here at start-up (before any server runs). Until
// then every file reads as missing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

enum class UserTextFile { Info, Plan };

struct UserInfoSource {
  // The file's lines without line ends; false when it cannot be opened.
  std::function<bool(const UserRecord&, UserTextFile, std::vector<std::string>&)> readText;
  // The stored value of a directory attribute ("" when there is none).
  std::function<std::string(const UserRecord&, std::string_view)> directoryAttribute;
};

void SetUserInfoSource(UserInfoSource source);
bool ReadUserText(const UserRecord& user, UserTextFile file, std::vector<std::string>& lines);
std::string ReadDirectoryAttribute(const UserRecord& user, std::string_view attribute);

}  // namespace qelta
