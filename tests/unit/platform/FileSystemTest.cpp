// FileSystemTest - temporary names, sorted listings, lookups and durable writes.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

using test::TempDir;

// Runs the file helpers on real files in a temporary directory and checks what they return as well
// as what they leave behind: names, modes, order, entry counts and the last error. The
// temporary-name tests that create files first pin the process-wide clock through FixedClock, so
// calls start from the same seed. Several failure tests set the last error to 0 beforehand, so
// that an old code cannot satisfy the check. ModeOf returns 0 for a path it cannot stat, which
// makes a missing file fail the mode comparisons.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Counts directories as well as files, but not "." and "..", which the iterator skips. A forgotten
// temporary file therefore shows up in the count.
size_t CountFiles(const std::string& dir) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

// The two entries are access and modification time, set alike. The nanosecond part lets a test
// order files within one second.
void SetMtime(const std::string& path, int64_t sec, long nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Pins the seed so runs are repeatable and collisions certain.
class FixedClock {
public:
    FixedClock() : clock_(0x12340000, 0) { SetClockForTesting(&clock_); }
    // Puts the system clock back before clock_ is destroyed, so GetClock does not keep a dangling
    // pointer. Threads that use the clock must be joined while this object is still in scope.
    ~FixedClock() { SetClockForTesting(nullptr); }

private:
    FakeClock clock_;
};

TEST(MakeTempFileTest, NamesFollowThePatternAndAreCreatedPrivate) {
    TempDir dir;
    FixedClock clock;
    const std::regex pattern("ABC[0-9A-F]{1,4}\\.TMP");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string path = MakeTempFile(dir.Path(), "ABCDEF");  // prefix cut to 3
        ASSERT_FALSE(path.empty());
        std::string name = path.substr(dir.Path().size() + 1);
        EXPECT_EQ(path, JoinPath(dir.Path(), name));
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        // Index 3 is the first digit after the three-letter prefix. Ruling out a leading zero also
        // rules out the number 0, so the names run from 1 to FFFF.
        EXPECT_NE(name[3], '0') << "no leading zeros: " << name;
        EXPECT_TRUE(seen.insert(name).second) << "handed out twice: " << name;
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
}

TEST(MakeTempFileTest, SkipsTakenNamesAndFailsWhenAllAreTaken) {
    TempDir dir;
    FixedClock clock;
    // 0xFFFF rounds use up the 65535 numbers from 1 to FFFF. From a pinned seed this works only if
    // the search moves on past taken names and reaches every number.
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        ASSERT_FALSE(MakeTempFile(dir.Path(), "I").empty()) << "after " << i;
    }
    EXPECT_EQ(CountFiles(dir.Path()), 0xFFFFu);
    EXPECT_EQ(MakeTempFile(dir.Path(), "I"), "");
    EXPECT_EQ(GetLastError(), kErrorFileExists);
    // Another prefix is another set of names.
    EXPECT_FALSE(MakeTempFile(dir.Path(), "Q").empty());
}

// SMTP sessions create their files without a common lock: threads that
// start from the same seed must still each get a file of their own.
TEST(MakeTempFileTest, ConcurrentCallersGetDistinctFiles) {
    TempDir dir;
    FixedClock clock;
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed. The lists are read after the joins.
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, &got, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(MakeTempFile(dir.Path(), "T"));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> seen;
    for (const auto& names : got) {
        for (const auto& path : names) {
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE(seen.insert(path).second) << "handed out twice: " << path;
        }
    }
    // 8 times 200 makes 1600 files; a smaller count would mean that two callers shared one.
    EXPECT_EQ(CountFiles(dir.Path()), size_t{kThreads * kEach});
}

TEST(MakeTempFileTest, ReportsAMissingDirectory) {
    TempDir dir;
    SetLastError(0);
    EXPECT_EQ(MakeTempFile(dir.File("missing"), "T"), "");
    EXPECT_EQ(GetLastError(), ErrnoToError(ENOENT));
}

TEST(ListFilesTest, MatchesWithoutCaseAndSortsByTimeThenName) {
    TempDir dir;
    // Written in an order that is neither time nor name order.
    const struct {
        const char* name;
        int64_t sec;
        long nsec;
    } files[] = {
        {"i3.tmp", 1000, 500}, {"I1.TMP", 1000, 900}, {"I2.TMP", 1000, 500},
        {"I0.TMP", 2000, 0},   {"Q1.TMP", 10, 0},     {"I9.DAT", 5, 0},
    };
    for (const auto& f : files) {
        dir.Write(f.name, "x");
        SetMtime(dir.File(f.name), f.sec, f.nsec);
    }
    std::vector<std::string> names;
    // The pattern's mixed case matches neither "i3.tmp" nor "I1.TMP" as written, so finding both
    // proves that case is ignored.
    for (const DirEntry& e : ListFiles(dir.Path(), "i*.TmP")) names.push_back(e.name);
    // Same nanosecond: name order; nanoseconds apart within one second: time order.
    EXPECT_EQ(names, (std::vector<std::string>{"I2.TMP", "i3.tmp", "I1.TMP", "I0.TMP"}));

    std::vector<DirEntry> all = ListFiles(dir.Path(), "*.*");
    ASSERT_EQ(all.size(), 6u);
    // I9.DAT has the oldest time, 5 s, so it leads the list, and 5 times 1000 gives the 5000 ms
    // below.
    EXPECT_EQ(all.front().name, "I9.DAT");
    EXPECT_EQ(all.front().mtimeMs, 5000);
    EXPECT_EQ(all.front().size, 1u);
    EXPECT_FALSE(all.front().isDir);
}

TEST(ListFilesTest, StarDotStarAlsoMatchesNamesWithoutADotAndDirectories) {
    TempDir dir;
    dir.Write("README", "");
    ASSERT_EQ(::mkdir(dir.File("Sub").c_str(), 0700), 0);
    std::vector<DirEntry> all = ListFiles(dir.Path(), "*.*");
    // Exactly two, so "." and ".." must be left out although the pattern would fit them.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(ListFiles(dir.Path(), "*.TMP").size(), 0u);
    bool sawDir = false;
    for (const DirEntry& e : all) sawDir |= (e.name == "Sub" && e.isDir);
    EXPECT_TRUE(sawDir);
}

TEST(ListFilesTest, UnreadableDirectoryIsEmptyWithTheError) {
    TempDir dir;
    SetLastError(0);
    EXPECT_TRUE(ListFiles(dir.File("missing"), "*").empty());
    // An empty list could also mean an empty directory; the last error tells the two apart.
    EXPECT_EQ(GetLastError(), ErrnoToError(ENOENT));
}

TEST(FindFileNoCaseTest, FindsTheExistingSpelling) {
    TempDir dir;
    dir.Write("User.Lst", "");
    // This name and its upper-case twin can exist side by side only on a case-sensitive file
    // system.
    dir.Write("mailbox.map", "");
    dir.Write("MAILBOX.MAP", "");
    EXPECT_EQ(FindFileNoCase(dir.Path(), "USER.LST"), "User.Lst");
    EXPECT_EQ(FindFileNoCase(dir.Path(), "User.Lst"), "User.Lst");
    EXPECT_EQ(FindFileNoCase(dir.Path(), "mailbox.map"), "mailbox.map");  // exact wins
    // Neither spelling is exact here. Capitals sort before small letters in byte order, so the
    // upper-case name is the lowest.
    EXPECT_EQ(FindFileNoCase(dir.Path(), "Mailbox.Map"), "MAILBOX.MAP");  // lowest spelling
    EXPECT_EQ(FindFileNoCase(dir.Path(), "NEXTUIDL.DAT"), "");
    // A name must not reach outside the directory.
    EXPECT_EQ(FindFileNoCase(dir.Path(), "../" + dir.Path().substr(dir.Path().rfind('/') + 1)), "");
    EXPECT_EQ(FindFileNoCase(dir.Path(), ".."), "");
}

TEST(PathTest, JoinAndDirName) {
    // Two non-empty parts are joined by one slash, whether neither, one or both bring their own.
    // An empty part adds no slash.
    const struct {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {
        {"base", "USER.LST", "base/USER.LST"}, {"base/", "USER.LST", "base/USER.LST"},
        {"base/", "/USER.LST", "base/USER.LST"}, {"", "USER.LST", "USER.LST"},
        {"base", "", "base"},                    {"/", "etc", "/etc"},
    };
    for (const auto& j : joins) EXPECT_EQ(JoinPath(j.a, j.b), j.joined) << j.a << " + " << j.b;
    EXPECT_EQ(DirName("/a/b/c.reg"), "/a/b");
    EXPECT_EQ(DirName("/c.reg"), "/");
    EXPECT_EQ(DirName("c.reg"), ".");
}

TEST(MakeDirectoriesTest, CreatesMissingParentsPrivate) {
    TempDir dir;
    std::string deep = dir.File("a/b/c");
    EXPECT_TRUE(MakeDirectories(deep));
    // Looks at the topmost new directory, because the private mode must hold for created parents
    // and not just for the last level.
    EXPECT_EQ(ModeOf(dir.File("a")), 0700u);
    EXPECT_TRUE(MakeDirectories(deep));  // already there
    dir.Write("file", "");
    // An existing path counts as success only when it is a directory. A plain file fails both as
    // the target and as a parent.
    EXPECT_FALSE(MakeDirectories(dir.File("file")));
    EXPECT_FALSE(MakeDirectories(dir.File("file/sub")));
}

TEST(DurableWriteFileTest, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.File("USER.LST");
    ASSERT_TRUE(DurableWriteFile(path, "old contents\r\n"));
    // Shorter than the first text, so a write over the old file without cutting it would leave a
    // tail that the next check finds.
    ASSERT_TRUE(DurableWriteFile(path, "new"));
    EXPECT_EQ(dir.Read("USER.LST"), "new");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(CountFiles(dir.Path()), 1u);
    ASSERT_TRUE(DurableWriteFile(dir.File("public"), "", 0644));
    EXPECT_EQ(ModeOf(dir.File("public")), 0644u);
}

TEST(DurableWriteFileTest, MissingDirectoryFails) {
    TempDir dir;
    SetLastError(0);
    EXPECT_FALSE(DurableWriteFile(dir.File("missing/USER.LST"), "x"));
    EXPECT_EQ(GetLastError(), ErrnoToError(ENOENT));
}

TEST(DurableRenameTest, MovesAcrossDirectoriesAndReportsFailure) {
    TempDir dir;
    ASSERT_TRUE(MakeDirectories(dir.File("OutQueue")));
    dir.Write("T1.TMP", "message");
    EXPECT_TRUE(DurableRename(dir.File("T1.TMP"), dir.File("OutQueue/Q1.TMP")));
    EXPECT_EQ(dir.Read("OutQueue/Q1.TMP"), "message");
    EXPECT_FALSE(std::filesystem::exists(dir.File("T1.TMP")));
    SetLastError(0);
    // The source was moved away above, so this second rename finds nothing to move.
    EXPECT_FALSE(DurableRename(dir.File("T1.TMP"), dir.File("Q2.TMP")));
    EXPECT_EQ(GetLastError(), ErrnoToError(ENOENT));
}

TEST(FsyncTest, BadDescriptorFails) {
    EXPECT_FALSE(FsyncFile(-1));
    EXPECT_NE(GetLastError(), 0u);
    TempDir dir;
    // The named file is never created; only the directory that would hold it has to exist.
    EXPECT_TRUE(FsyncDirectoryOf(dir.File("any-name")));
    EXPECT_FALSE(FsyncDirectoryOf(dir.File("missing/any-name")));
}

}  // namespace
}  // namespace qelta
