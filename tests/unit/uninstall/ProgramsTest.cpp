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
    // The package tools' search: found only for the path the package holds.
    const std::string query = dir_ + "/query";
    std::ofstream(query) << "#!/bin/sh\n[ \"$1\" = --search ] && [ \"$2\" = '" << dir_ << "/qeltaremove' ]\n";
    fs::permissions(query, fs::perms::owner_all);
    EXPECT_EQ(ClassifyProgramDir(dir_, self, query), ProgramDirKind::Packaged);
    EXPECT_EQ(ClassifyProgramDir(dir_, dir_ + "/other", query), ProgramDirKind::Installed);
    EXPECT_EQ(ClassifyProgramDir(dir_, self, dir_ + "/no-such-query"), ProgramDirKind::Installed);
    EXPECT_EQ(ClassifyProgramDir(dir_, self, "dpkg-query"), ProgramDirKind::Installed);
    std::ofstream(dir_ + "/CMakeCache.txt") << "";
    EXPECT_EQ(ClassifyProgramDir(dir_, self, query), ProgramDirKind::BuildTree);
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
