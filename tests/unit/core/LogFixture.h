// LogFixture - a scratch base directory with the logs pointed at it, a fake
// clock at a fixed local time and settings that the test can change; all
// restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "platform/Clock.h"

namespace qelta::testing_support {

// A moment in the fake clock's (UTC) local time, in ms.
inline int64_t LocalMs(int year, int month, int day, int hour, int minute, int second,
                       int millisecond) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return FromUtc(t);
}

// 5 March 1998 09:07:03.020.
inline int64_t SampleTime() { return LocalMs(1998, 3, 5, 9, 7, 3, 20); }

inline std::string MakeScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelta-core-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir();
        ASSERT_FALSE(dir_.empty());
        clock_.SetNow(SampleTime());
        SetClockForTesting(&clock_);
        savedSettings_ = GetSettings();
        SetLogPaths(dir_);
        // Entries held from before any test set the paths land here; start clean.
        std::filesystem::remove(Path("QELTA.LOG"));
        std::filesystem::remove(Path("ERRORS.LOG"));
    }

    void TearDown() override {
        SetLogPaths("");
        PublishSettings(savedSettings_);
        SetClockForTesting(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void ChangeSettings(const std::function<void(ServerSettings&)>& change) {
        auto s = std::make_shared<ServerSettings>(*GetSettings());
        change(*s);
        PublishSettings(s);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Read(const std::string& name) const { return ReadFileText(Path(name)); }

    std::string dir_;
    FakeClock clock_;
    std::shared_ptr<const ServerSettings> savedSettings_;
};

}  // namespace qelta::testing_support
