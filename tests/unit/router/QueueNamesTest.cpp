// QueueNamesTest - the housekeeping directory is made on demand under the
// current base directory, and one made by hand in another case is used.
#include "router/QueueNames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Settings.h"
#include "unit/router/RouterTestSupport.h"

namespace qelta {
namespace {

// Publishes settings with a temporary base directory and checks the paths derived from it. The
// functions under test take the base from the published settings and not from an argument, so
// SetBase has to run before them. TearDown publishes the defaults again, because those settings
// outlive the test.
class QueueNamesTest : public ::testing::Test {
 protected:
    void SetUp() override { SetBase(dir_.Path()); }
    void TearDown() override { PublishSettings(std::make_shared<ServerSettings>(DefaultSettings())); }
    static void SetBase(const std::string& base) {
        auto s = std::make_shared<ServerSettings>(DefaultSettings());
        s->BasePath = base;
        PublishSettings(s);
    }
    test::TempDir dir_;
};

TEST_F(QueueNamesTest, HouseKeeperDirIsMadeOnDemand) {
    const std::string dir = HouseKeeperDir();
    EXPECT_EQ(dir, dir_.File("HouseKeeper"));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // The second call finds the directory already there and must return the same path.
    EXPECT_EQ(HouseKeeperDir(), dir);
    EXPECT_EQ(BaseDirFile(kPopInName), dir_.File("PopIn.Tmp"));
}

TEST_F(QueueNamesTest, ExistingDirectoryInOtherCaseIsUsed) {
    std::filesystem::create_directory(dir_.File("HOUSEKEEPER"));
    EXPECT_EQ(HouseKeeperDir(), dir_.File("HOUSEKEEPER"));
    // Holds only where file names differ by case; elsewhere both names would mean the one
    // directory.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("HouseKeeper")));
}

TEST_F(QueueNamesTest, EmptyBaseMeansCurrentDirectory) {
    SetBase("");
    EXPECT_EQ(QueueBaseDir(), ".");
}

TEST_F(QueueNamesTest, UnusableBaseGivesNoDirectory) {
    const std::string file = dir_.File("plainfile");
    // The temporary stream creates an empty file and closes it at once. A directory cannot be made
    // below a plain file, so the result is an empty path.
    ASSERT_TRUE(std::ofstream(file).good());
    SetBase(file);
    EXPECT_EQ(HouseKeeperDir(), "");
}

}  // namespace
}  // namespace qelta
