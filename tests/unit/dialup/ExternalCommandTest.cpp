// Tests of RunExternalCommand: a command that never ends is stopped with
// everything it started, and a waiting caller is held only that long.
#include "dialup/ExternalCommand.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

class ExternalCommandTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        SetClockForTesting(nullptr);
        ChangeSettings([this](ServerSettings& s) {
            s.BasePath = dir_;
            s.LogLevel = 3;
        });
    }
};

// A process that is gone or a zombie no one has reaped yet no longer runs.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

TEST_F(ExternalCommandTest, CommandThatNeverEndsIsStoppedWithItsChildren) {
    WriteFileText(Path("never"), "#!/bin/sh\npwd > where\nsleep 1000 &\necho $! > child.pid\nexec sleep 1000\n");
    ::chmod(Path("never").c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    RunExternalCommand("\"" + Path("never") + "\" ignored-arg", true, 500);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    const std::string log = Read("QELTA.LOG") + Read("ERRORS.LOG");
    EXPECT_NE(log.find("Running Command - \"" + Path("never")), std::string::npos);
    EXPECT_NE(log.find("Terminating Extension Process that's taking too long"), std::string::npos);
    EXPECT_NE(log.find("Wait For ExternalCommand Thread succeeded"), std::string::npos);
    EXPECT_EQ(ReadFileText(Path("where")), dir_ + "\n") << "runs in the base directory";
    const pid_t child = std::stoi(ReadFileText(Path("child.pid")));
    for (int i = 0; i < 40 && Running(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Running(child));
}

TEST_F(ExternalCommandTest, CommandThatCannotStartIsLoggedAndEmptyOneDoesNothing) {
    RunExternalCommand("", true);
    EXPECT_EQ(Read("QELTA.LOG").find("Running Command"), std::string::npos);
    RunExternalCommand(Path("no-such-program") + " x", true);
    EXPECT_NE(Read("ERRORS.LOG").find("Failed to run extension process - " + Path("no-such-program")),
              std::string::npos);
}

}  // namespace
}  // namespace qelta
