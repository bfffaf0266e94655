// Sound events: the configured file is handed to $QELTA_SOUND_PLAYER.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Registry.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::MakeScratchDir;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

// Checks that a sound event looks up its file in the registry and starts the external player named
// by QELTA_SOUND_PLAYER. EventKey gives the key whose default value holds the file name. The
// fixture stores one event with a file and one with an empty name, and writes a shell script as
// the player that appends its arguments to a file. Tests then read that file to see what was
// played.
std::string EventKey(const std::string& event) {
    return "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\QELTA\\" + event + "\\.current";
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir();
        ASSERT_FALSE(dir_.empty());
        RegistryTree t;
        t.SetString(EventKey("QELTAStart"), "", "/sounds/start.wav");
        t.SetString(EventKey("QELTAConnect"), "", "");
        WriteFileText(dir_ + "/qelta.reg", t.Serialize());
        SetRegistryPath(dir_ + "/qelta.reg");
        WriteFileText(dir_ + "/player", "#!/bin/sh\necho \"$@\" >> " + dir_ + "/played\n");
        ::chmod((dir_ + "/player").c_str(), 0700);
    }
    void TearDown() override {
        ::unsetenv("QELTA_SOUND_PLAYER");
        SetRegistryPath("");
        std::filesystem::remove_all(dir_);
    }
    // Polls because the player runs as a separate process. It gives up after 300 tries of 10 ms,
    // about three seconds, and returns an empty string.
    std::string WaitForPlayed() {
        for (int i = 0; i < 300; ++i) {
            std::string played = ReadFileText(dir_ + "/played");
            if (!played.empty()) return played;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::string dir_;
};

TEST_F(SoundTest, ConfiguredEventIsPlayedWithThePlayerCommand) {
    ::setenv("QELTA_SOUND_PLAYER", (dir_ + "/player -q").c_str(), 1);
    PlaySoundEvent("QELTAConnect");   // empty file name: silent
    PlaySoundEvent("QELTAShutdown");  // no key: silent
    PlaySoundEvent("QELTAStart");
    // The command is split at the space, so -q arrives as an argument of its own ahead of the
    // file.
    EXPECT_EQ(WaitForPlayed(), "-q /sounds/start.wav\n");
    // Leaves time for a late second player, which would add another line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadFileText(dir_ + "/played"), "-q /sounds/start.wav\n");
}

TEST_F(SoundTest, PlayerDoesNotInheritTheServersBlockedSignals) {
    // exec, not a child of the shell: a shell that is forking has every
    // signal blocked for a moment, which is not the mask it was given.
    WriteFileText(dir_ + "/player",
                  "#!/bin/sh\nexec grep SigBlk /proc/self/status >> " + dir_ + "/played\n");
    ::setenv("QELTA_SOUND_PLAYER", (dir_ + "/player").c_str(), 1);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    // A child process inherits the signal mask of the thread that starts it and exec keeps it, so
    // blocking here would show in the player unless the mask is cleared.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    PlaySoundEvent("QELTAStart");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(WaitForPlayed(), "SigBlk:\t0000000000000000\n");
}

TEST_F(SoundTest, NothingIsPlayedWithoutAPlayer) {
    ::unsetenv("QELTA_SOUND_PLAYER");
    PlaySoundEvent("QELTAStart");
    ::setenv("QELTA_SOUND_PLAYER", "/nonexistent/player", 1);
    PlaySoundEvent("QELTAStart");  // a player that cannot start is not an error either
    // Absence cannot be waited for, so the test allows a short time before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/played"));
}

}  // namespace
}  // namespace qelta
