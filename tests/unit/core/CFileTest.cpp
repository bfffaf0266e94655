// CFileTest - reading, growth, copying, share modes and full disks.
#include "core/CFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>
#include <atomic>
#include <thread>

#include "LogFixture.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"

namespace qelta {
namespace {

using testing_support::ReadFileText;
using testing_support::WriteFileText;

// Tests CFile on real files in the fixture's directory, comparing what its calls report with what
// the file system and the log show. Data comes from a repeating pattern, so lost or misplaced
// bytes become visible. Size and content are mostly checked after Close, when the file must hold
// exactly its data. The disk-full tests run in child processes, because a size limit, a private
// mount or a fatal signal must not touch the test program itself. FileSize gives UINT64_MAX when
// the file cannot be examined, which no expected size equals.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// The period of 23 does not divide a page: 4096 leaves a remainder of 2, so data shifted by one
// page no longer matches.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

class CFileTest : public testing_support::LogFixture {
 protected:
  // Reads the whole log, so a negative check covers everything logged so far in the test.
  bool Logged(const std::string& text) { return Read("QELTA.LOG").find(text) != std::string::npos; }
};

TEST_F(CFileTest, WritingGrowsTheFileToExactlyItsData) {
  const std::string path = Path("grow.tmp");
  const std::string data = Pattern(300000);
  CFile f;
  ASSERT_TRUE(f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  for (size_t at = 0; at < data.size(); at += 1000) {
    size_t count = 0;
    ASSERT_TRUE(f.Write(data.data() + at, 1000, count));
    ASSERT_EQ(count, 1000u);
  }
  EXPECT_EQ(f.GetPosition(), 300000u);
  EXPECT_LE(FileSize(path), 300000u);  // reserved space never shows as file data
  ASSERT_TRUE(f.Close());
  // Equality is required only after Close; while the file is open its size may still lag behind
  // the accepted data.
  EXPECT_EQ(FileSize(path), 300000u);
  EXPECT_EQ(ReadFileText(path), data);
}

TEST_F(CFileTest, GetlineReadsEveryLineIncludingAnUnterminatedLast) {
  const std::string path = Path("lines.txt");
  // The lone CR inside "mid\rdle" is the special case: it vanishes when line ends are stripped and
  // stays when they are kept.
  WriteFileText(path, "first\r\n\r\nmid\rdle\nlast");
  const struct {
    bool keep;
    std::vector<std::string> lines;
  } cases[] = {
      {false, {"first", "", "middle", "last"}},
      {true, {"first\r\n", "\r\n", "mid\rdle\n", "last"}},
  };
  for (const auto& c : cases) {
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    // Old content shows that each call replaces the string, and that the end of the file empties
    // it.
    String line("old");
    for (const auto& expected : c.lines) {
      ASSERT_TRUE(f.Getline(line, c.keep));
      EXPECT_EQ(line, expected);
    }
    EXPECT_FALSE(f.Getline(line, c.keep));
    EXPECT_EQ(line, "");
  }
}

TEST_F(CFileTest, EmptyFileReadsAsEndWithoutErrors) {
  const std::string path = Path("empty.txt");
  WriteFileText(path, "");
  CFile f;
  ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  String line;
  char buffer[8];
  // Starts at 7 so that the 0 below must have been stored by Read.
  size_t count = 7;
  EXPECT_FALSE(f.Getline(line));
  EXPECT_FALSE(f.Read(buffer, sizeof buffer, count));
  EXPECT_EQ(count, 0u);
  // A mapping of length zero is not possible, so an open empty file has to be told apart from a
  // failed mapping.
  EXPECT_FALSE(Logged("NULL mapped file"));
}

TEST_F(CFileTest, CopyToCopiesWholeFilesOfEdgeSizes) {
  // Nothing, one byte, one short of a 4096-byte page, exactly one and two pages, and a large size
  // that ends inside a page.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{8192}, size_t{300001}}) {
    const std::string from = Path("from.tmp"), to = Path("to.tmp");
    WriteFileText(from, Pattern(size));
    CFile source, target;
    ASSERT_TRUE(source.Open(from.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(target.Create(to.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
    String skip;
    source.Getline(skip);  // CopyTo starts from 0 whatever the position
    EXPECT_TRUE(source.CopyTo(target)) << size;
    // Closed before comparing, so that the target has its final length.
    ASSERT_TRUE(target.Close());
    EXPECT_EQ(ReadFileText(to), Pattern(size)) << size;
  }
  // One check after the loop covers all the sizes, the empty file included.
  EXPECT_FALSE(Logged("CopyTo"));
}

TEST_F(CFileTest, ReadBackAndOverwriteInsideAWrittenFile) {
  const std::string path = Path("rw.tmp");
  CFile f;
  ASSERT_TRUE(f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(f.Printf("line %d\r\n", 1));
  ASSERT_TRUE(f.SmtpPrintf("a\n.b\r\n"));  // no line-end or dot conversion
  ASSERT_TRUE(f.WriteByte('z'));
  ASSERT_TRUE(f.Seek(0));
  String line;
  ASSERT_TRUE(f.Getline(line));
  EXPECT_EQ(line, "line 1");
  ASSERT_TRUE(f.Seek(5));
  ASSERT_TRUE(f.Write("9"));  // overwrite keeps the length
  // The overwrite left the position at 6; without this seek the "!" would replace the CR there.
  ASSERT_TRUE(f.Seek(f.Size()));
  ASSERT_TRUE(f.Write("!"));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFileText(path), "line 9\r\na\n.b\r\nz!");

  // Reopened for writing, the file is extended from its old end.
  ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  ASSERT_TRUE(f.Seek(f.Size()));
  ASSERT_TRUE(f.Printf("%s", "+"));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFileText(path), "line 9\r\na\n.b\r\nz!+");
}

TEST_F(CFileTest, PrintfCutsAt9999Characters) {
  const std::string path = Path("long.tmp");
  std::string big(12000, 'x');
  CFile f;
  ASSERT_TRUE(f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(f.Printf("%s", big.c_str()));
  ASSERT_TRUE(f.SmtpPrintf("%s", big.c_str()));
  ASSERT_TRUE(f.Close());
  // Both calls report success although each drops 2001 of the 12000 characters.
  EXPECT_EQ(FileSize(path), 2u * 9999u);
}

TEST_F(CFileTest, OperationsOnAClosedFileFailAndLogTheirText) {
  CFile f;
  char buffer[4];
  size_t count;
  String line;
  // Each operation is reduced to true or false; for GetPosition, a position of 0 counts as the
  // refusal.
  const struct {
    std::function<bool()> op;
    const char* text;
  } cases[] = {
      {[&] { return f.Seek(1); }, "Seek with closed file\r\n"},
      {[&] { return f.GetPosition() != 0; }, "GetPosition with closed file\r\n"},
      {[&] { return f.Getline(line); }, "Getline with closed file\r\n"},
      {[&] { return f.Read(buffer, 4, count); }, "Read with closed file\r\n"},
      {[&] { return f.Write("ab", 2, count); }, "Write with closed file\r\n"},
      {[&] { return f.WriteByte('a'); }, "Write(by) with closed file\r\n"},
      {[&] { return f.Printf("x"); }, "Printf with closed file\r\n"},
      {[&] { return f.SmtpPrintf("x"); }, "SmtpPrintf with closed file\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.op()) << c.text;
    // The log grows from case to case, so order matters: "Printf with closed file" is also part of
    // the SmtpPrintf text and has to be checked first.
    EXPECT_TRUE(Logged(c.text)) << c.text;
  }
  // Closing a file that was never opened counts as success.
  EXPECT_TRUE(f.Close());
}

TEST_F(CFileTest, WritingAReadOnlyFileIsRefused) {
  const std::string path = Path("ro.txt");
  WriteFileText(path, "keep");
  CFile f;
  ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_FALSE(f.Write("x"));
  // The last error must still be access denied after the refusal has been logged.
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(Logged("Write with NULL mapped file\r\n"));
  f.Close();
  EXPECT_EQ(ReadFileText(path), "keep");
}

TEST_F(CFileTest, OpenFailureIsLoggedWithTheErrorText) {
  const std::string path = Path("missing.txt");
  CFile f;
  EXPECT_FALSE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // The system's own error is translated to Windows number 2 with the Windows wording.
  EXPECT_TRUE(Logged("Failed to open file \"" + path + "\" - 2 [The system cannot find the file specified.]\r\n"));
  // Here the missing part is the parent directory, and it gives the same code as a missing file.
  EXPECT_FALSE(f.Create(Path("no/such/dir").c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(Logged("Failed to create file \""));
  EXPECT_FALSE(f.Create(dir_.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING));  // a directory
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  WriteFileText(Path("exists"), "x");
  // CREATE_NEW must not touch an existing file, so the existing name is itself the error.
  EXPECT_FALSE(f.Create(Path("exists").c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
}

// An unnamed file is gone the moment it is closed, and its inode number may
// go straight to another thread's new file: that one must not be refused
// as if the closed file still held it. An unnamed file read back, named,
// keeps every byte written, and one never named leaves nothing behind.
TEST_F(CFileTest, UnnamedFilesAreNamedWholeOrLeaveNothing) {
  // Eight threads add to this counter, hence atomic; the checks themselves wait until all have
  // joined.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // Destroyed at the end of each round without a name, so 2400 files come and go and inode
        // numbers are soon reused.
        CFile f;
        if (!f.CreateUnnamed(dir_.c_str()) || !f.Write("text")) ++refused;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(ListFiles(dir_, "*").empty());

  CFile f;
  ASSERT_TRUE(f.CreateUnnamed(dir_.c_str()));
  const std::string big(200000, 'b');
  ASSERT_TRUE(f.Write("head\r\n") && f.Write(big));
  // Naming does not close the file: the same object goes on writing, and "tail" must land behind
  // the data written before the name existed.
  const std::string path = f.LinkName(dir_, "T");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::string(f.Path().c_str()), path);
  ASSERT_TRUE(f.Write("tail"));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFileText(path), "head\r\n" + big + "tail");
  EXPECT_EQ(ListFiles(dir_, "*").size(), 1u);
}

TEST_F(CFileTest, ShareModesRefuseWhatWindowsWouldRefuse) {
  const std::string path = Path("shared.txt");
  WriteFileText(path, "content");
  // Each kind stands for one mix of access and sharing; every pair below opens the first and tries
  // the second on the same path.
  enum Kind { ReadShared, ReadExclusive, WriteSharedRead, Created };
  auto openAs = [&](CFile& f, Kind kind) {
    switch (kind) {
      case ReadShared: return f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true);
      case ReadExclusive: return f.Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, true);
      case WriteSharedRead:
        return f.Open(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true);
      case Created: return f.Create(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    }
    return false;
  };
  const struct {
    Kind first, second;
    bool allowed;
  } cases[] = {
      {ReadShared, ReadShared, true},
      {ReadShared, ReadExclusive, false},
      {ReadExclusive, ReadShared, false},
      {ReadShared, WriteSharedRead, false},  // write sharing is never granted
      {WriteSharedRead, ReadShared, false},
      {Created, ReadShared, false},
      {ReadShared, Created, false},
  };
  for (const auto& c : cases) {
    CFile first, second;
    ASSERT_TRUE(openAs(first, c.first));
    // Clears the last error, so a sharing violation left by an earlier case cannot pass for this
    // one.
    SetLastError(0);
    EXPECT_EQ(openAs(second, c.second), c.allowed) << c.first << " then " << c.second;
    if (!c.allowed) {
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
    first.Close();
    if (!c.allowed) {
      // The same open must succeed once the first file is closed, which shows that the claim was
      // the only obstacle and that a refused object can be used again.
      EXPECT_TRUE(openAs(second, c.second)) << "after close";
    }
  }
}

TEST_F(CFileTest, RefusedTruncatingOpenLeavesTheFileAlone) {
  const std::string path = Path("busy.txt");
  WriteFileText(path, "being read");
  CFile reader, writer;
  ASSERT_TRUE(reader.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  // CREATE_ALWAYS empties an existing file, so the share check has to come before the truncation;
  // otherwise the reader's data would already be lost when the refusal is returned.
  EXPECT_FALSE(writer.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
  String line;
  ASSERT_TRUE(reader.Getline(line));
  EXPECT_EQ(line, "being read");
}

TEST_F(CFileTest, PathAccessorCutsToTheBuffer) {
  const std::string path = Path("name.txt");
  CFile f;
  ASSERT_TRUE(f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW));
  // Five bytes hold four characters and the closing NUL.
  char small[5];
  f.GetPath(small, sizeof small);
  EXPECT_EQ(std::string(small), path.substr(0, 4));
  EXPECT_EQ(f.Path(), path);
  int64_t created = 0;
  EXPECT_TRUE(f.GetFileTime(created));
  EXPECT_GT(created, 0);
}

// Writes until the disk refuses; the child exits 0 when every check held, so a
// SIGBUS shows as a signal death. With reserved space (a real full disk) every
// accepted byte must be in the file.
int WriteUntilFull(const std::string& path, uint64_t limit, bool keepsAllAccepted) {
  const std::string chunk = Pattern(1000);
  CFile f;
  uint64_t accepted = 0;
  bool refused = false;
  uint32_t code = 0;
  // A refusal may come as early as Create, and then the same checks apply with nothing accepted.
  if (!f.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW)) {
    refused = true;
    code = GetLastError();
  }
  // Ten times the limit ends the loop if no write is ever refused, which is reported as 1.
  while (!refused && accepted < 10 * limit) {
    size_t count = 0;
    if (!f.Write(chunk.data(), chunk.size(), count)) {
      refused = true;
      code = GetLastError();
      break;
    }
    accepted += count;
  }
  if (!refused) return 1;
  if (code != kErrorDiskFull) return 2;
  if (f.Write("more")) return 3;  // no write is accepted after the refusal
  // Close may fail too, but only for the same reason as the write.
  if (!f.Close() && GetLastError() != kErrorDiskFull) return 4;
  uint64_t size = FileSize(path);
  // From here on the file itself is checked: within the limit, readable to its full size, and
  // holding the repeated chunk from the first byte.
  if (size > limit) return 5;
  std::string data = ReadFileText(path);
  if (data.size() != size) return 6;
  // Applied only when the caller asks for it; under a plain size limit the file may end up shorter
  // than the accepted total.
  if (keepsAllAccepted && size != accepted) return 8;
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != chunk[i % chunk.size()]) return 7;  // only whole accepted data, no junk
  return 0;
}

TEST_F(CFileTest, FileSizeLimitIsAFailedWriteNotACrash) {
  const std::string path = Path("limited.tmp");
  auto child = [&] {
    // By default this signal ends a process that exceeds its file size limit. Ignored, it lets the
    // system call fail with an error that CFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {150000, 150000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // _Exit passes the result straight on, without running the test program's exit handlers in the
    // child.
    std::_Exit(WriteUntilFull(path, 150000, false));
  };
  // Expects a normal exit with 0, so both a failed check and a death by signal fail the test.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A 512 KB tmpfs in a private mount namespace; skipped where mounting is not allowed.
bool CanMountPrivateTmpfs(const std::string& dir) {
  // The trial runs in a child because leaving the mount namespace cannot simply be undone; the
  // mount disappears with that process.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: first a namespace of its own, then private mounts so that nothing spreads
    // back to the host, and only then the tmpfs.
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") == 0;
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal also counts as unable to mount.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CFileTest, FullDiskIsAFailedWriteNotASigbus) {
  const std::string mountPoint = Path("small");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
  if (!CanMountPrivateTmpfs(mountPoint)) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Mounts again, since the trial's mount ended with its process. Exit code 10 lies outside the 1
  // to 8 of WriteUntilFull, so a failed mount can be told from a failed check.
  auto child = [&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0)
      std::_Exit(10);
    // The limit of 524288 bytes is the size of the tmpfs, and true demands that every accepted
    // byte is in the file.
    std::_Exit(WriteUntilFull(mountPoint + "/full.tmp", 512 * 1024, true));
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelta
