// UserInfoSource - the per-user file readers the housekeeping layer installs.
#include "servers/UserInfoSource.h"

#include <utility>

namespace qelta {

namespace {

UserInfoSource& Source() {
  static UserInfoSource source;
  return source;
}

}  // namespace

void SetUserInfoSource(UserInfoSource source) { Source() = std::move(source); }

bool ReadUserText(const UserRecord& user, UserTextFile file, std::vector<std::string>& lines) {
  lines.clear();
  return Source().readText && Source().readText(user, file, lines);
}

std::string ReadDirectoryAttribute(const UserRecord& user, std::string_view attribute) {
  return Source().directoryAttribute ? Source().directoryAttribute(user, attribute) : std::string();
}

}  // namespace qelta
