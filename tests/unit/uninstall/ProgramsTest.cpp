// The installed programs: told apart from a package's and a build
// directory's, and deleted by name only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "uninstall/Programs.h"

namespace qelta {
namespace {

namespace fs = std::filesystem;

class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qelta-progs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* p : {"qelta", "qeltasvc", "qeltawiz", "qeltaremove", "other"}) {
            std::ofstream(dir_ + "/" + p) << "#!/bin/sh\n";
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProgramsTest, KindOfTheProgramDirectory) {
    const std::string self = dir_ + "/qeltaremove";
    const std::string list = dir_ + "/qelta.list";
    EXPECT_EQ(ClassifyProgramDir(dir_, self, list), ProgramDirKind::Installed);
    std::ofstream(list) << "/.\n/usr\n" << dir_ << "\n" << self << "x\n";
    EXPECT_EQ(ClassifyProgramDir(dir_, self, list), ProgramDirKind::Installed);
    std::ofstream(list, std::ios::app) << self << "\n";
    EXPECT_EQ(ClassifyProgramDir(dir_, self, list), ProgramDirKind::Packaged);
    std::ofstream(dir_ + "/CMakeCache.txt") << "";
    EXPECT_EQ(ClassifyProgramDir(dir_, self, list), ProgramDirKind::BuildTree);
}

TEST_F(ProgramsTest, RemovesTheThreeProgramsAndItselfOnlyWhenAsked) {
    const std::string self = dir_ + "/qeltaremove";
    fs::remove(dir_ + "/qeltawiz");
    fs::create_directory(dir_ + "/qeltawiz");   // not a program: stays
    ProgramRemoval r = RemovePrograms(dir_, self, false);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.removed.size(), 2u);
    for (const char* gone : {"qelta", "qeltasvc"}) EXPECT_FALSE(fs::exists(dir_ + "/" + gone)) << gone;
    for (const char* kept : {"qeltawiz", "qeltaremove", "other"}) EXPECT_TRUE(fs::exists(dir_ + "/" + kept)) << kept;
    r = RemovePrograms(dir_, self, true);
    EXPECT_EQ(r.removed, std::vector<std::string>{self});
    EXPECT_TRUE(fs::exists(dir_ + "/other"));
}

}  // namespace
}  // namespace qelta
