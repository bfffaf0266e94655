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
#include <utility>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

enum class UserTextFile { Info, Plan };

// A user's directory data: (name, value) pairs in the order stored.
using DirectoryPairs = std::vector<std::pair<std::string, std::string>>;

struct UserInfoSource {
  // The file's lines without line ends; false when it cannot be opened.
  std::function<bool(const UserRecord&, UserTextFile, std::vector<std::string>&)> readText;
  // Every stored directory attribute of the user; false when there is no data.
  std::function<bool(const UserRecord&, DirectoryPairs&)> directoryData;
};

void SetUserInfoSource(UserInfoSource source);
bool ReadUserText(const UserRecord& user, UserTextFile file, std::vector<std::string>& lines);
bool ReadDirectoryData(const UserRecord& user, DirectoryPairs& pairs);
// The value of the first pair named attribute (case ignored), "" when none.
std::string_view FindDirectoryAttribute(const DirectoryPairs& pairs, std::string_view attribute);
std::string ReadDirectoryAttribute(const UserRecord& user, std::string_view attribute);

}  // namespace qelta
