// SkiffFiles - what both sides of a file transfer share: where the marker
// files are, what a request holds, and the file copies that must be whole
// on disk before their source goes.
//
// A request (the GET file) never holds the password itself: the share is
// readable by whoever mounts it, so it holds a salted, slow digest of the
// password that the other side computes from its own user record. Marker
// files are written under a temporary name and renamed, so neither side
// ever reads half of one. Files left on the other side are made
// group-readable, since the two installations may run as different users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

inline constexpr char kSkiffGetSuffix[] = ".GET";
inline constexpr char kSkiffUseSuffix[] = ".USE";
inline constexpr size_t kSkiffRequestSize = 128;
inline constexpr uint32_t kSkiffFileMode = 0660;
// A request its client has not touched for this long belongs to a client
// that is gone (a live client touches it after every message).
inline constexpr int64_t kSkiffStaleMs = 15 * 60 * 1000;
// A whole local copy of a remote message whose remote file may still
// exist: "~S" + the remote file's name, in the local mailbox.
inline constexpr char kSkiffReceivedPrefix[] = "~S";
// A local queue file on its way out: "~X" + the name of the remote file
// it is being copied to, in the local OutQueue.
inline constexpr char kSkiffSendingPrefix[] = "~X";
// Remote files being written: "PT" + hex + ".TMP".
inline constexpr char kSkiffPartPrefix[] = "PT";

// The directory a stored "\<path>" setting names: the marker "\" dropped,
// other backslashes read as "/", and a relative rest taken from "/".
std::string SkiffDirectory(std::string_view setting);
// "<base>/<user><suffix>".
std::string SkiffMarkerPath(const std::string& base, std::string_view user, const char* suffix);
// The existing spelling of name in dir (the other side may spell a user
// or OutQueue differently), else dir/name.
std::string SkiffSubdirectory(const std::string& dir, std::string_view name);

// The 128 request bytes for user and password, and the other side's check.
std::string SkiffRequest(std::string_view user, std::string_view password);
bool SkiffRequestMatches(std::string_view bytes, std::string_view user, std::string_view password);

// True when dir is a directory this process may create files in; else
// false with the last error set.
bool SkiffDirectoryUsable(const std::string& dir);
// Sets the file's time to now, so the other side sees its writer alive.
void SkiffTouch(const std::string& path);
// Age of the file by its modification time on the server's clock; -1 when
// it does not exist.
int64_t SkiffFileAgeMs(const std::string& path);

// Copies `from` (from byte `offset` on) to the end of the open descriptor
// `to` and syncs it; false with the last error set. *copied counts the bytes.
bool SkiffCopyInto(const std::string& from, uint64_t offset, int to, uint64_t* copied);

}  // namespace qelta
