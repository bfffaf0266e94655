// UserInfoSource - the per-user file readers the housekeeping layer installs.
#include "servers/UserInfoSource.h"

#include <utility>

#include "store/StoreNames.h"

namespace qelta {

namespace {

// Keeps one process-wide set of reader callbacks and sends user text and directory reads through
// it. Without an installed reader, a read returns false with its output emptied.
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

bool ReadDirectoryData(const UserRecord& user, DirectoryPairs& pairs) {
  pairs.clear();
  return Source().directoryData && Source().directoryData(user, pairs);
}

std::string_view FindDirectoryAttribute(const DirectoryPairs& pairs, std::string_view attribute) {
  // The first matching name wins; the result is a view, so the pairs must outlive it.
  for (const auto& [name, value] : pairs)
    if (EqualsNoCase(name, attribute)) return value;
  return {};
}

std::string ReadDirectoryAttribute(const UserRecord& user, std::string_view attribute) {
  DirectoryPairs pairs;
  ReadDirectoryData(user, pairs);
  // Copied into a string because pairs ends with this call.
  return std::string(FindDirectoryAttribute(pairs, attribute));
}

}  // namespace qelta
