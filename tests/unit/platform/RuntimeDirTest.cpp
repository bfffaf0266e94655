// RuntimeDirTest - choosing the runtime directory and keeping it private.
#include "platform/RuntimeDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCode.h"
#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

// Covers the choice of the runtime directory, the names of the files in it, and the checks made
// before it is used. RuntimeDirectoryFor only computes a path from its arguments, so those cases
// need no files. EnsureRuntimeDirectory is run on real directories, where it must create, accept
// or refuse without changing an existing mode.
TEST(RuntimeDir, ChoiceFollowsTheVariablesAndTheUser) {
    EXPECT_EQ(RuntimeDirectoryFor("/x/run", "/run/user/1000", 1000), "/x/run");
    // An empty override counts as unset. The per-user directory then gets a qelta sub-directory,
    // whereas an override is used exactly as given.
    EXPECT_EQ(RuntimeDirectoryFor("", "/run/user/1000", 1000), "/run/user/1000/qelta");
    // User 0 gets the system path even though a per-user directory is offered.
    EXPECT_EQ(RuntimeDirectoryFor(nullptr, "/run/user/0", 0), "/run/qelta");
    EXPECT_EQ(RuntimeDirectoryFor(nullptr, nullptr, 1000), "/tmp/qelta-1000");
    EXPECT_EQ(RuntimeDirectoryFor(nullptr, "", 1000), "/tmp/qelta-1000");
}

TEST(RuntimeDir, ProfileFilesUseTheLowerCaseName) {
    EXPECT_EQ(InstanceLockPath("/r", "QELTA"), "/r/qelta-qelta.lock");
    // A trailing slash on the directory is not doubled.
    EXPECT_EQ(ControlSocketPath("/r/", "Test"), "/r/qelta-test.ctl");
    EXPECT_EQ(ControlSocketPath("/r", "TEST"), ControlSocketPath("/r", "test"));
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Only a directory the server makes gets its mode; an existing one keeps
// it (QELTA_RUNTIME_DIR=/tmp must not lock the machine out of /tmp), and one
// that others may write to without the sticky bit is refused.
TEST(RuntimeDir, IsCreatedPrivateAndAnExistingModeIsKeptOrRefused) {
    test::TempDir dir;
    const std::string run = dir.File("run");
    ASSERT_TRUE(EnsureRuntimeDirectory(run));
    EXPECT_EQ(ModeOf(run), 0700u);
    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {{0755, true}, {01777, true}, {0777, false}, {0770, false}, {0700, true}};
    for (const auto& c : cases) {
        // chmod sets the exact bits, which the umask could reduce if the directory were made anew
        // for each case.
        ASSERT_EQ(::chmod(run.c_str(), c.mode), 0);
        EXPECT_EQ(EnsureRuntimeDirectory(run), c.accepted) << std::oct << c.mode;
        EXPECT_EQ(ModeOf(run), c.mode) << std::oct << c.mode;
    }
}

TEST(RuntimeDir, FileLinkOrOtherUsersDirectoryIsRefused) {
    test::TempDir dir;
    dir.Write("file", "x");
    EXPECT_FALSE(EnsureRuntimeDirectory(dir.File("file")));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);

    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
    // The target would pass by itself, so the refusal must come from the link.
    ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("link").c_str()), 0);
    EXPECT_FALSE(EnsureRuntimeDirectory(dir.File("link")));

    // Only the last path component is created; a missing parent is an error.
    EXPECT_FALSE(EnsureRuntimeDirectory(dir.File("missing/run")));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);

    // Giving a directory to another user needs root, so other users skip this part.
    if (::geteuid() == 0) {
        const std::string planted = dir.File("planted");
        ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(EnsureRuntimeDirectory(planted));
        EXPECT_EQ(GetLastError(), kErrorAccessDenied);
        EXPECT_EQ(ModeOf(planted), 0777u) << "another user's directory is left alone";
    }
}

}  // namespace
}  // namespace qelta
