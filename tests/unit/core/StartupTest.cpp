// StartupTest - the profile word and the early exits of start-up.
#include "core/Startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <future>
#include <string>

#include "core/Locks.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/RuntimeDir.h"
#include "platform/Shell.h"
#include "platform/SignalWatch.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

TEST(StartupProfile, FirstRegWordNamesTheProfile) {
    struct Case {
        const char* line;
        bool found;
        const char* profile;
    };
    const Case cases[] = {
        {"", false, ""},
        {"/SHUTDOWN", false, ""},
        {"/REG:Test", true, "Test"},
        {"/reg:Test /REG:Other", true, "Test"},
        {"/STATUS   /Reg:Office /QUIET", true, "Office"},
        {"-REG:Test", false, ""},
        {"/REGISTER", false, ""},
        {"/REG:", true, ""},
    };
    for (const Case& c : cases) {
        bool found = !c.found;
        EXPECT_EQ(ProfileFromCommandLine(c.line, found), c.profile) << c.line;
        EXPECT_EQ(found, c.found) << c.line;
    }
}

// Start-up in this process up to its first failure; the environment points
// at scratch places and is put back afterwards.
class StartupExit : public testing_support::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        runtime_ = dir_ + "/run";
        Set("QELTA_RUNTIME_DIR", runtime_);
        SetRegistryPath(dir_ + "/qelta.reg");
        ClearShellNotices();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.first) {
                ::setenv(name.c_str(), value.second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        SetRegistryPath("");
        SetRegistryProfile("");
        SignalWatch::UnblockSignals();
        LogFixture::TearDown();
    }
    void Set(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        if (!saved_.count(name)) saved_[name] = {old != nullptr, old ? old : ""};
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::string runtime_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(StartupExit, BadProfileNameIsAUsageError) {
    const std::string tooLong = "/REG:" + std::string(51, 'p');
    for (const std::string& word : {std::string("/REG:"), std::string("/REG:.hidden"),
                                    std::string("/REG:a/b"), std::string("/REG:a\\b"),
                                    std::string("/reg:tab\there"), tooLong}) {
        EXPECT_EQ(RunServer({"/STATUS", word}), kExitUsage) << word;
        EXPECT_EQ(RegistryProfile(), "QELTA") << word;
    }
    EXPECT_FALSE(std::filesystem::exists(runtime_)) << "nothing is created for a bad name";
}

TEST_F(StartupExit, UnusableRuntimeDirectoryFails) {
    testing_support::WriteFileText(runtime_, "not a directory");
    EXPECT_EQ(RunServer({}), kExitFailure);
}

TEST_F(StartupExit, SocketLayerFailureFailsAndReleasesWhatItTook) {
    StartupOptions options;
    options.socketLayerProbe = [] { return false; };
    EXPECT_EQ(RunServer({"/REG:Probe"}, options), kExitFailure);

    const auto notices = ShellNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Error Starting WinSock");
    EXPECT_NE(Read("ERRORS.LOG").find("Error: Error Starting WinSock"), std::string::npos);

    // Neither ConfigLock nor the instance lock stays taken.
    auto other = std::async(std::launch::async, [] {
        std::unique_lock<std::recursive_mutex> l(ConfigLock(), std::try_to_lock);
        return l.owns_lock();
    });
    EXPECT_TRUE(other.get());
    InstanceLock lock;
    EXPECT_TRUE(lock.Acquire(InstanceLockPath(runtime_, "Probe"), false));
}

}  // namespace
}  // namespace qelta
