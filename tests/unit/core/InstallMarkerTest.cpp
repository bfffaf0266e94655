// InstallMarkerTest - which directories count as QELTA's own and which are
// the system's.
#include "core/InstallMarker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/StartupChecks.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

// Checks the rules that decide whether a directory belongs to QELTA: system directories never do,
// and a marker file shows that one does. PrepareBasePath joins these parts, writing the marker
// when it creates the directory or finds it empty. The tests work on scratch directories and
// remove them at the end.
TEST(InstallMarkerTest, SystemDirectoriesAreNeverBaseDirectories) {
    struct Case {
        const char* path;
        bool system;
    } cases[] = {
        {"/", true},          {"/etc", true},          {"/etc/", true},   {"/usr", true},
        {"/var", true},       {"/var/lib", true},      {"/var/lib/", true}, {"/home", true},
        {"/root", true},      {"/home/ann", true},     {"/var/lib/qelta", false},
        {"/srv/mail", false}, {"/home/ann/qelta", false}, {"/etcetera", false},
    };
    // The home directory is passed with a trailing slash and still matches "/home/ann". Whole
    // paths are compared, not prefixes: "/var/lib" is a system directory, while "/var/lib/qelta"
    // and "/etcetera" are not.
    for (const Case& c : cases) EXPECT_EQ(c.system, IsSystemDirectory(c.path, "/home/ann/")) << c.path;
}

TEST(InstallMarkerTest, EmptyAndMarkedDirectories) {
    const std::string dir = testing_support::MakeScratchDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(IsEmptyDirectory(dir));
    EXPECT_FALSE(HasInstallMarker(dir));
    std::ofstream(dir + "/other.txt") << "x";
    EXPECT_FALSE(IsEmptyDirectory(dir));
    // A missing directory does not count as empty.
    EXPECT_FALSE(IsEmptyDirectory(dir + "/missing"));
    std::ofstream(dir + "/qeltainst.DAT");   // made by hand, in another case
    EXPECT_TRUE(HasInstallMarker(dir));
    // The handmade marker has to go first, or the checks below could not show that
    // WriteInstallMarker creates the file under its exact name.
    std::filesystem::remove(dir + "/qeltainst.DAT");
    EXPECT_TRUE(WriteInstallMarker(dir));
    EXPECT_TRUE(std::filesystem::exists(dir + "/QELTAinst.dat"));
    EXPECT_TRUE(WriteInstallMarker(dir));   // once is enough
    std::filesystem::remove_all(dir);
}

// The server marks a base directory it makes or finds empty, never one that
// already holds something.
TEST(InstallMarkerTest, TheServerMarksOnlyABaseDirectoryThatIsItsOwn) {
    const std::string root = testing_support::MakeScratchDir();
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directory(root + "/empty");
    std::filesystem::create_directory(root + "/used");
    std::ofstream(root + "/used/notes.txt") << "x";
    struct Case {
        const char* dir;
        bool marked;
    } cases[] = {{"new", true}, {"empty", true}, {"used", false}};
    // "new" is deliberately not created above, so PrepareBasePath has to make it. All three rows
    // must succeed; a directory already in use is accepted and merely stays unmarked.
    for (const Case& c : cases) {
        std::string problem;
        const std::string dir = root + "/" + c.dir;
        EXPECT_TRUE(PrepareBasePath(dir, problem)) << problem;
        EXPECT_EQ(c.marked, HasInstallMarker(dir)) << c.dir;
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qelta
