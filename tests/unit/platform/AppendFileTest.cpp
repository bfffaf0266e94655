// AppendFileTest - a log kept open follows its path when another program
// moves, deletes or replaces the file between two entries.
#include "platform/AppendFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

using test::TempDir;

// Checks that an AppendFile object writes each entry to whatever file the path names at that
// moment. Every table row appends one line, lets a callback change the path from outside, appends
// a second line through the same object and then reads the path with a fresh stream. A last test
// makes an append fail and goes on to use the same object on a good path.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppendFileTest, SecondEntryLandsInWhatThePathNamesThen) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> between;
        const char* atPath;  // what the path holds after the second entry
    };
    const Case cases[] = {
        {"left alone", [](const std::string&) {}, "one\ntwo\n"},
        {"moved away", [](const std::string& p) { ::rename(p.c_str(), (p + ".old").c_str()); }, "two\n"},
        {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }, "two\n"},
        {"replaced",
         [](const std::string& p) {
             // The unnamed stream is destroyed at the end of this statement, which flushes and
             // closes it, so the content is complete before the rename.
             std::ofstream(p + ".new") << "other\n";
             ::rename((p + ".new").c_str(), p.c_str());
         },
         "other\ntwo\n"},
        {"moved away and made again",
         [](const std::string& p) {
             ::rename(p.c_str(), (p + ".old").c_str());
             std::ofstream(p) << "fresh\n";
         },
         "fresh\ntwo\n"},
        {"its mode changed", [](const std::string& p) { ::chmod(p.c_str(), 0600); }, "one\ntwo\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("MAIL.LOG");
        AppendFile file;
        ASSERT_TRUE(file.Append(path, "one\n", 0600)) << c.name;
        c.between(path);
        ASSERT_TRUE(file.Append(path, "two\n", 0600)) << c.name;
        EXPECT_EQ(Read(path), c.atPath) << c.name;
        // This looks the file up by path, so for "moved away" and "deleted" it checks the mode of
        // a file the second Append had to create.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A file another program made keeps its own mode.
        if (std::string(c.name) != "replaced" && std::string(c.name) != "moved away and made again") {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        }
    }
}

TEST(AppendFileTest, UnwritablePathIsReportedAndNextGoodOneWorks) {
    TempDir dir;
    AppendFile file;
    EXPECT_FALSE(file.Append(dir.File("missing/MAIL.LOG"), "x\n", 0600));
    EXPECT_TRUE(file.Append(dir.File("MAIL.LOG"), "y\n", 0600));
    EXPECT_EQ(Read(dir.File("MAIL.LOG")), "y\n");
}

}  // namespace
}  // namespace qelta
