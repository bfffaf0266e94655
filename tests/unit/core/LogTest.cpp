// The main-log writer's rules and the calls that format into it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>

#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

// Checks which entries reach the main and error logs, how they are cut and rotated, and how the
// Windows-style formatter reads its arguments. The log tests write through the public calls and
// read the files back from the fixture's scratch directory. Its stopped clock gives every entry
// this same prefix, day before month and without padding.
const std::string kPrefix = "5/3/1998 9:07:03.020 - ";

class LogTest : public LogFixture {};

// The main log takes an entry whose level is not above LogLevel, read as a signed number;
// ERRORS.LOG takes levels of 0 and below whatever the setting. With 0xFFFFFFFF, read as -1, level
// 0 is too high for the main log but still reaches the error log.
TEST_F(LogTest, LevelDecidesWhichFilesGetTheEntry) {
    struct Case {
        uint32_t logLevel;
        int level;
        bool main;
        bool errors;
    };
    const Case cases[] = {
        {0, 0, true, true},  {0, 1, false, false}, {0, -1, true, true},  {2, 2, true, false},
        {2, 3, false, false}, {3, 1, true, false},  {3, -1, true, true},
        // A stored -1 keeps even level 0 out of the main log, but not out of ERRORS.LOG.
        {0xFFFFFFFF, 0, false, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        ChangeSettings([&](ServerSettings& s) { s.LogLevel = c.logLevel; });
        // The rows share the same two files, so each needs text of its own to search for.
        std::string marker = "entry " + std::to_string(i++);
        LogPrintf(c.level, "%s\n", marker.c_str());
        EXPECT_EQ(Read("QELTA.LOG").find(marker) != std::string::npos, c.main)
            << c.logLevel << "/" << c.level;
        EXPECT_EQ(Read("ERRORS.LOG").find(marker) != std::string::npos, c.errors)
            << c.logLevel << "/" << c.level;
    }
}

TEST_F(LogTest, MainLogRotatesAtMaxMainLogSize) {
    ChangeSettings([](ServerSettings& s) { s.MaxMainLogSize = 200; });
    // Exactly the limit, which shows that a log rotates on reaching the size and not only on
    // passing it.
    testing_support::WriteFileText(Path("QELTA.LOG"), std::string(200, 'x'));
    testing_support::WriteFileText(Path("QELTA.OLD"), "earlier");
    LogPrintf(0, "after rotation\n");
    EXPECT_EQ(Read("QELTA.LOG"), kPrefix + "after rotation\r\n");
    EXPECT_EQ(Read("QELTA.OLD"), std::string(200, 'x'));
}

TEST_F(LogTest, EntryIsCutToItsBuffer) {
    std::string longText(3000, 'z');
    LogPrintf(0, "%s", longText.c_str());
    // At most 999 characters of the text are kept; the prefix and line ending come on top.
    EXPECT_EQ(Read("QELTA.LOG"), kPrefix + std::string(999, 'z') + "\r\n");
}

TEST_F(LogTest, LoggingLeavesTheLastErrorAndErrno) {
    SetLastError(1234);
    errno = EACCES;
    LogPrintf(0, "text\n");
    LogSession(0, "POP3", 1, "text");
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(errno, EACCES);

    SetLastError(kErrorDiskFull);
    // LogResource returns the last error it found, so a caller can log a failure and pass its code
    // on in one step.
    EXPECT_EQ(LogResource(0, 164, int32_t(5)), kErrorDiskFull);
    EXPECT_EQ(GetLastError(), kErrorDiskFull);
}

TEST_F(LogTest, ResourceFormatsFollowWindowsRules) {
    LogResource(0, 164, int32_t(-5));
    EXPECT_EQ(Read("QELTA.LOG"), kPrefix + "Help Failure - ID -5\r\n");
}

TEST_F(LogTest, SessionFormNamesServerAndSession) {
    struct Case {
        const char* server;
        int session;
        std::string expected;
    };
    const Case cases[] = {
        {"POP3", 12, "POP3 - 12: USER bob"},
        {"SERVERNAMELONG", 3, "SERVERNAME - 3: USER bob"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Path("QELTA.LOG"));
        LogSession(0, c.server, c.session, "USER %s", "bob");
        EXPECT_EQ(Read("QELTA.LOG"), kPrefix + c.expected + "\r\n");
    }
    std::filesystem::remove(Path("QELTA.LOG"));
    LogSession(0, "SMTP", 1, "%s", std::string(1200, 'q').c_str());
    // The 900-character limit applies to the message alone, not to the "SMTP - 1: " before it.
    EXPECT_EQ(Read("QELTA.LOG"), kPrefix + "SMTP - 1: " + std::string(900, 'q') + "\r\n");
}

// Turns a plain argument list into the va_list that FormatWindowsV takes.
std::string Windows(size_t limit, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatWindowsV(limit, fmt, args);
    va_end(args);
    return out;
}

// Where the platform's own long has 64 bits, printf would read %ld at the wrong width for these
// arguments. The formatter takes 32 bits for it and leaves 64 to %I64d and %lld, as 1 << 40 shows.
TEST(FormatWindows, LongIsThirtyTwoBits) {
    EXPECT_EQ(Windows(100, "%ld|%lu|%lx|%5ld|%-3lu|", int32_t(-5), uint32_t(4000000000u),
                      uint32_t(255), int32_t(42), uint32_t(7)),
              "-5|4000000000|ff|   42|7  |");
    EXPECT_EQ(Windows(100, "%I64d/%lld", int64_t(1) << 40, (long long)-3), "1099511627776/-3");
    EXPECT_EQ(Windows(100, "%.3s:%%ld:%c", "abcdef", 'z'), "abc:%ld:z");
    int sink = 0;
    EXPECT_EQ(Windows(100, "a%nb", &sink), "ab");  // never writes through an argument
    EXPECT_EQ(sink, 0);
    // The limit includes the terminator, so 4 leaves three characters.
    EXPECT_EQ(Windows(4, "%s", "abcdef"), "abc");
    EXPECT_EQ(Windows(0, "%s", "abcdef"), "");
}

}  // namespace
}  // namespace qelta
