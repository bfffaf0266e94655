// FileSystem - durable writes, temporary names and case-insensitive lookups.
//
// Files that must never be seen half-written go through DurableWriteFile
// (temporary name, fsync, rename, directory fsync). MakeTempFile hands out
// names in the GetTempFileName pattern. Listings match patterns without case
// and are sorted by file time then name, so results never depend on readdir
// order. Failures return false or "" with the last error set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

// Writes data to a temporary file in path's directory, fsyncs, renames it
// over path and fsyncs the directory. New files get mode (default 0600).
bool DurableWriteFile(const std::string& path, std::string_view data, uint32_t mode = 0600);
// rename + fsync of the target's directory (and the source's when it differs).
bool DurableRename(const std::string& from, const std::string& to);
// The whole file into out; false with the last error set and errno kept
// (ENOENT, error 2, when it does not exist).
bool ReadWholeFile(const std::string& path, std::string& out);
bool FsyncFile(int fd);
bool FsyncDirectoryOf(const std::string& path);
// Writes back and commits everything dirty on the file system holding fd
// (syncfs); false with the error, also one met by earlier writeback.
bool SyncFileSystemOf(int fd);

// prefix (first 3 characters) + 1-4 upper-case hex digits + ".TMP", created
// empty with O_CREAT|O_EXCL|O_CLOEXEC (mode 0600), starting from a seed taken
// from the Clock; fails after 65535 names are taken. Returns the full path,
// or "" with the last error set.
std::string MakeTempFile(const std::string& dir, const std::string& prefix);
// A file in dir that has no name (O_TMPFILE): it is gone with its last
// descriptor unless LinkUnnamedFile names it, so a crash leaves nothing.
// -1 with the last error set where the file system has no such files.
int OpenUnnamedFile(const std::string& dir);
// Tests only: false makes OpenUnnamedFile fail, as on a file system without them.
void AllowUnnamedFilesForTesting(bool allowed);
// Names the unnamed file fd in dir as MakeTempFile would, in one link that
// never replaces a file. The full path, or "" with the last error set.
std::string LinkUnnamedFile(int fd, const std::string& dir, const std::string& prefix);
// One link of the unnamed file fd as path; false with errno (EEXIST when
// path exists, which is never replaced).
bool LinkUnnamedFileTo(int fd, const std::string& path);

struct DirEntry {
    std::string name;
    int64_t mtimeMs = 0;
    int64_t mtimeNs = 0;   // full precision, used for ordering
    uint64_t size = 0;
    bool isDir = false;
};
// Entries of dir (not "." or "..") whose name matches the fnmatch pattern
// without case, sorted by modification time then name. Empty when dir cannot
// be read (last error set).
std::vector<DirEntry> ListFiles(const std::string& dir, const std::string& pattern);
// The existing spelling of name in dir (exact match preferred), or "".
std::string FindFileNoCase(const std::string& dir, const std::string& name);
// Joins with one "/" between the parts; an empty part yields the other.
std::string JoinPath(std::string_view a, std::string_view b);
// The directory part of path ("." when there is none).
std::string DirName(const std::string& path);
// The full path of the running program (/proc/self/exe), "" when unknown.
std::string OwnProgramPath();
// Creates dir and missing parents with mode; true when it exists as a directory.
bool MakeDirectories(const std::string& dir, uint32_t mode = 0700);

}  // namespace qelta
