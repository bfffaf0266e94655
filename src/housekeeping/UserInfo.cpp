// UserInfo - the per-user information, plan and directory files.
#include "housekeeping/UserInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/String.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "servers/UserInfoSource.h"
#include "store/Mailbox.h"
#include "store/StoreNames.h"

namespace qelta {

namespace {

// Reads, replaces and edits the small text files in a user's mailbox directory. Readers resolve
// their path through ReadPath, which uses only an existing mailbox, while writers go through
// MakeMailbox and so may create one. Text is read into memory up to a limit and then split into
// lines or name and value pairs; writing builds the whole text first and replaces the file in one
// step. Plan writes, plan queries and the file steps of an edit hold StoreLock; the plain readers
// take no lock here. InstallUserInfo hands two of the readers to the servers as callbacks.
constexpr uint32_t kLdapWriteFailedBox = 102;
constexpr char kEditorFailed[] = "Unable to create editor - %.100s";
constexpr char kErrorCaption[] = "QELTA Error";
constexpr char kLogCopy[] = "Copy %.300s to %.300s\n";
constexpr char kLogMove[] = "Move %.300s to %.300s\n";
// Long enough for anyone to finish editing; the limit only keeps a
// forgotten editor from holding its thread for ever.
constexpr uint32_t kEditorTimeLimitMs = 12u * 3600u * 1000u;

// Up to kUserFileReadMax bytes of the file; false when it cannot be opened.
bool ReadWhole(const std::string& path, std::string& out) {
  out.clear();
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogPrintf(2, "Failed to open file \"%.200s\" - %.200s\n", path.c_str(),
              ErrorText(ErrnoToError(errno)).c_str());
    return false;
  }
  char buf[4096];
  while (out.size() < kUserFileReadMax) {
    // The request shrinks near the limit, so out never grows past kUserFileReadMax: 16 full reads
    // of 4096 bytes reach 65536 and end the loop.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kUserFileReadMax - out.size()));
    // A read interrupted by a signal delivered nothing, so it is repeated rather than taken for
    // the end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The end of the text stands in for a missing last LF; start then becomes size + 1 and the
    // loop ends. "a\r\n\r\nb" gives "a", "" and "b", while "a\n" gives only "a".
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Name and value of one LDAP.DAT line; false when it has no ":".
bool SplitAttribute(std::string_view line, std::string_view& name, std::string_view& value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  // Skips the whole run of colons: "cn::Ann" gives "cn" and "Ann", and "cn:" gives an empty value.
  // Later colons stay, so "a:b:c" has the value "b:c".
  size_t v = colon;
  while (v < line.size() && line[v] == ':') ++v;
  value = line.substr(v);
  return true;
}

// "UserInfo.Txt" -> "UserInfo_old.Txt".
std::string OldName(const std::string& name) {
  // The last dot counts, so "a.b.txt" becomes "a.b_old.txt".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_old";
  return name.substr(0, dot) + "_old" + name.substr(dot);
}

}  // namespace

namespace {

std::string PathIn(const std::string& dir, const char* fileName) {
  // An empty directory means no mailbox and is passed on as an empty path, which ReadWhole and the
  // writers turn into false.
  if (dir.empty()) return {};
  // Reusing the spelling on disk keeps a write from making a second file that differs only in
  // case.
  std::string existing = FindFileNoCase(dir, fileName);
  return JoinPath(dir, existing.empty() ? std::string(fileName) : existing);
}

// Readers neither make a mailbox nor take StoreLock for it: the LDAP server
// reads under UserDataLock, which ranks after StoreLock.
std::string ReadPath(const UserRecord& user, const char* fileName) {
  return PathIn(ExistingMailboxPath(user), fileName);
}

}  // namespace

std::string UserFilePath(const UserRecord& user, const char* fileName) {
  return PathIn(MakeMailbox(user), fileName);
}

bool ReadUserTextLines(const UserRecord& user, const char* fileName, std::vector<std::string>& lines) {
  std::string text;
  // Cleared before the read, so a false return leaves no lines from an earlier call.
  lines.clear();
  if (!ReadWhole(ReadPath(user, fileName), text)) return false;
  lines = SplitLines(text);
  return true;
}

bool WriteUserText(const UserRecord& user, const char* fileName, std::string_view text) {
  std::string path = UserFilePath(user, fileName);
  if (path.empty()) return false;
  std::lock_guard<std::recursive_mutex> store(StoreLock());
  return DurableWriteFile(path, text);
}

bool SetUserPlan(const UserRecord& user, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // A line of 300 characters is stored as its first 255 plus the LF.
    text.append(line, 0, std::min(line.size(), kPlanLineMax));
    text += '\n';
  }
  return WriteUserText(user, kUserPlanFile, text);
}

bool QueryUserPlan(const UserRecord& user, std::vector<std::string>& lines) {
  std::lock_guard<std::recursive_mutex> store(StoreLock());
  return ReadUserTextLines(user, kUserPlanFile, lines);
}

DirectoryAttributes ParseDirectoryAttributes(std::string_view text) {
  DirectoryAttributes out;
  // The loop keeps the temporary vector alive, and name and value are views into line;
  // emplace_back copies them into strings. File order and repeated names are kept.
  for (const std::string& line : SplitLines(text)) {
    std::string_view name, value;
    if (SplitAttribute(line, name, value)) out.emplace_back(name, value);
  }
  return out;
}

std::string GetDirectoryAttribute(const UserRecord& user, std::string_view attribute) {
  std::string text;
  if (!ReadWhole(ReadPath(user, kLdapDataFile), text)) return {};
  for (const std::string& line : SplitLines(text)) {
    std::string_view name, value;
    // The copy is needed because value points into text that ends with this function. An attribute
    // with an empty value looks the same to the caller as a missing one.
    if (SplitAttribute(line, name, value) && EqualsNoCase(name, attribute)) return std::string(value);
  }
  return {};
}

bool LoadDirectoryAttributes(const UserRecord& user, DirectoryAttributes& out) {
  std::string text;
  out.clear();
  if (!ReadWhole(ReadPath(user, kLdapDataFile), text)) return false;
  out = ParseDirectoryAttributes(text);
  return true;
}

bool SaveDirectoryAttributes(const UserRecord& user, const DirectoryAttributes& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    // A line end inside a value would start a line of its own.
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      continue;
    // The longest line is 100 + 1 + 500 + 2 = 603 characters, which fits the bound of 608.
    text += FormatBounded(kAttributeNameMax + kAttributeValueMax + 8, "%.100s:%.500s\r\n", name.c_str(),
                          value.c_str());
  }
  std::string path = UserFilePath(user, kLdapDataFile);
  if (path.empty() || !DurableWriteFile(path, text)) {
    ErrorBox(kLdapWriteFailedBox);
    return false;
  }
  return true;
}

// Works in three steps: the text is put into the _old file under StoreLock, the editor changes
// that file without the lock, and a rename under the lock puts it in place. The real file stays
// untouched until the rename.
bool EditUserText(const UserRecord& user, const std::string& name, std::string_view defaultText) {
  // Without a terminal there is nobody here to edit: the console does it.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
  std::string dir = MakeMailbox(user);
  if (dir.empty()) return false;
  std::string existing = FindFileNoCase(dir, name);
  const std::string path = JoinPath(dir, existing.empty() ? name : existing);
  const std::string oldPath = JoinPath(dir, OldName(name));
  {
    // The lock ends with this block. Held across the editor, it could stop everything that needs
    // StoreLock for up to twelve hours.
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    std::string text;
    // This open only decides between the copy and the default text. A file not made yet thus
    // leaves no failure line from ReadWhole in the log.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      ReadWhole(path, text);
      LogPrintf(3, kLogCopy, path.c_str(), oldPath.c_str());
    } else {
      text = std::string(defaultText);
    }
    if (!DurableWriteFile(oldPath, text)) return false;
  }
  const char* editor = std::getenv("VISUAL");
  // A variable that is set but empty counts as unset, both here and for the "vi" fallback.
  if (!editor || !*editor) editor = std::getenv("EDITOR");
  ChildSpec job;
  job.argv = SplitCommandLine(editor && *editor ? editor : "vi");
  // Added after the split, so a path with blanks stays one argument, while the variable itself may
  // carry options.
  job.argv.push_back(oldPath);
  job.stdinFile = "/dev/tty";
  job.stdoutFile = "/dev/tty";
  job.stderrFile = "/dev/tty";
  job.interactive = true;
  ChildResult r = RunChild(job, kEditorTimeLimitMs);
  // When the editor does not start, the real file is still as it was; the _old copy stays behind
  // and the next edit overwrites it.
  if (!r.started) {
    ShellMessageBox(FormatBounded(200, kEditorFailed, ErrorText(r.error).c_str()), kErrorCaption,
                    MB_OK | MB_ICONWARNING);
    return false;
  }
  std::lock_guard<std::recursive_mutex> store(StoreLock());
  LogPrintf(3, kLogMove, oldPath.c_str(), path.c_str());
  // The rename uses up the _old file, so no earlier text remains beside the edited one.
  return DurableRename(oldPath, path);
}

void InstallUserInfo() {
  UserInfoSource source;
  source.readText = [](const UserRecord& u, UserTextFile file, std::vector<std::string>& lines) {
    // A value other than Info selects the plan. This path bypasses QueryUserPlan and so takes no
    // StoreLock; it relies on files being replaced whole.
    return ReadUserTextLines(u, file == UserTextFile::Info ? kUserInfoFile : kUserPlanFile, lines);
  };
  source.directoryData = [](const UserRecord& u, DirectoryPairs& pairs) {
    return LoadDirectoryAttributes(u, pairs);
  };
  SetUserInfoSource(std::move(source));
}

}  // namespace qelta
