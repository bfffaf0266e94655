// The appender behind every log: time prefix, line splitting, rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

// Checks LogTrace, which adds one entry to a given file, splits its text into CR LF lines and
// moves a full file aside first. Tests call it directly with a path and a size limit, then compare
// the file's exact bytes, which the fixture's stopped clock makes possible. Other tests cover the
// file's permissions and several threads writing at once.
const std::string kPrefix = "5/3/1998 9:07:03.020 - ";

class LogTraceTest : public LogFixture {};

// Blank lines are dropped, so "a\n\nb\n" gives two lines, and text made only of newlines writes
// nothing, not even a prefix.
TEST_F(LogTraceTest, SplitsTextIntoLinesWithThePrefixOnTheFirstOnly) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {"a\n\nb\n", kPrefix + "a\r\nb\r\n"},
        {"one", kPrefix + "one\r\n"},
        {"first\nsecond\nthird", kPrefix + "first\r\nsecond\r\nthird\r\n"},
        {"crlf\r\n", kPrefix + "crlf\r\n"},
        {"\n\n", ""},
        {"", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each row has its own file, so the expected text is the whole content.
        std::string path = Path("T" + std::to_string(i++) + ".LOG");
        LogTrace(path, c.text, 102400);
        EXPECT_EQ(ReadFileText(path), c.expected) << c.text;
    }
}

TEST_F(LogTraceTest, PrefixFollowsTheLocalTime) {
    clock_.SetNow(testing_support::LocalMs(2001, 12, 31, 23, 59, 59, 999));
    LogTrace(Path("T.LOG"), "x\n", 102400);
    // Two milliseconds carry the time over the new year. Day, month and hour are unpadded;
    // minutes, seconds and milliseconds keep their width, as in "0:00:00.001".
    clock_.Advance(2);
    LogTrace(Path("T.LOG"), "y\n", 102400);
    EXPECT_EQ(Read("T.LOG"), "31/12/2001 23:59:59.999 - x\r\n1/1/2002 0:00:00.001 - y\r\n");
}

// A trace holds whole messages and passwords' neighbours: owner only,
// whatever the umask lets through.
TEST_F(LogTraceTest, NewLogIsReadableByItsOwnerOnly) {
    // With no umask the file shows the mode that was really asked for; a strict umask could hide
    // one that is too open.
    const mode_t old = ::umask(0);
    LogTrace(Path("POP3SVR.LOG"), "entry", 102400);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(Path("POP3SVR.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTraceTest, EmptyPathWritesNothing) {
    LogTrace("", "text\n", 10);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LogTraceTest, FullLogMovesToItsOldGenerationAndANewLogStartsWithTheEntry) {
    struct Case {
        const char* what;
        std::string subdir;
        std::string name;
        std::string oldName;  // "" : the full log is deleted
    };
    const Case cases[] = {
        {"main log", "", "QELTA.LOG", "QELTA.OLD"},
        {"dot in the directory", "base.dir", "QELTA.LOG", "QELTA.OLD"},
        {"name without extension", "base.dir", "TRACE", ""},
        {"several dots", "", "pop3.trace.LOG", "pop3.trace.OLD"},
    };
    // The limit is also the size of the prepared log, so reaching it is enough to rotate.
    const uint32_t limit = 100;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own top directory, and the count below starts there, so a file wrongly
        // created beside "base.dir" is found too.
        const std::string top = Path("case" + std::to_string(n++));
        const std::string dir = c.subdir.empty() ? top : top + "/" + c.subdir;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + c.name;
        const std::string full(limit, 'o');
        WriteFileText(path, full);
        // An old generation is already there, to prove that rotation replaces it.
        if (!c.oldName.empty()) WriteFileText(dir + "/" + c.oldName, "older generation");

        LogTrace(path, "new entry\n", limit);

        EXPECT_EQ(ReadFileText(path), kPrefix + "new entry\r\n");
        if (!c.oldName.empty()) {
            EXPECT_EQ(ReadFileText(dir + "/" + c.oldName), full);
        }
        size_t files = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(top)) {
            files += e.is_regular_file();
        }
        // With an old name, the new log and one old generation remain. "TRACE" has no extension to
        // exchange, so its full log is deleted and one file is left.
        EXPECT_EQ(files, c.oldName.empty() ? 1u : 2u);  // nothing named after the directory's dot
    }
}

// Size is judged before writing: 99 bytes is below 100, so the entry is appended although the file
// then exceeds the limit.
TEST_F(LogTraceTest, LogBelowTheLimitIsAppendedTo) {
    WriteFileText(Path("QELTA.LOG"), std::string(99, 'o'));
    LogTrace(Path("QELTA.LOG"), "more\n", 100);
    EXPECT_EQ(Read("QELTA.LOG"), std::string(99, 'o') + kPrefix + "more\r\n");
    EXPECT_FALSE(std::filesystem::exists(Path("QELTA.OLD")));
}

TEST_F(LogTraceTest, ConcurrentWritersNeverInterleaveWithinAnEntry) {
    const int kThreads = 4, kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEntries; ++i) {
                // Both lines carry the thread number, so another thread's text slipping in between
                // them breaks the match.
                std::string text = "thread " + std::to_string(t) + " entry " + std::to_string(i) +
                                   "\ncontinued " + std::to_string(t) + "\n";
                // A limit far above what the threads write keeps rotation from removing entries.
                LogTrace(Path("QELTA.LOG"), text.c_str(), 1u << 30);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string log = Read("QELTA.LOG");
    // Each group takes one digit, which suits up to ten threads.
    const std::regex entry(R"(5/3/1998 9:07:03\.020 - thread (\d) entry \d+\r\ncontinued (\d)\r\n)");
    int count = 0;
    size_t matched = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]);
        matched += size_t(it->length());
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEntries);
    // The count of 800 alone would miss fragments between matches; equal lengths show that every
    // byte belongs to a complete entry.
    EXPECT_EQ(matched, log.size());  // no stray bytes between entries
}

}  // namespace
}  // namespace qelta
