// RegistryTest - the REGEDIT4 text, the tree's names and the file transactions.
#include "platform/Registry.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ErrorCode.h"
#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

using test::TempDir;

// Checks the registry at two levels. RegistryTree is tested in memory: setters fill it, Serialize
// turns it into REGEDIT4 text, Parse reads such text back, and lookups ignore case. Registry is
// then tested on a real file, where Update loads the tree, hands it to a callback and stores the
// result only if the callback returns true. The file tests look at modes, inodes and leftover
// files as well as content, since a failed or declined change must leave the old file as it was.
const char kRoot[] = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA";
const std::string kRootS = kRoot;

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. A path that
// cannot be examined gives 0, which matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file replaced through a rename gets another inode even when its bytes are the same, so
// comparing inodes reveals a rewrite that comparing content would miss.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(RegistryTreeTest, SerializesInTheExportFormat) {
    RegistryTree tree;
    // Backslashes and quotes are the characters that need escaping inside a quoted value, so each
    // comes out with a backslash before it.
    tree.SetString(kRoot, "BasePath", "C:\\QELTA \"x\"");
    tree.SetDword(kRoot, "SmtpClientPort", 110);
    // Each string is stored with its own NUL and one more NUL closes the list: a, b becomes
    // 61,00,62,00,00.
    tree.SetMultiSz(kRoot, "List", {"a", "b"});
    // The value with the empty name is the key's default and is written as @. It stays in fourth
    // place because values keep the order in which they were set.
    tree.SetString(kRoot, "", "default");
    tree.SetBinary(kRootS + "\\Schedule", "Days", {0x01, 0xAB});
    // A line break cannot stand inside a quoted value, so this string is written as hex(1), its
    // bytes followed by the closing NUL.
    tree.SetString(kRootS + "\\Headers", "Priority", "a\r\nb");
    tree.SetBinary(kRootS + "\\Headers", "Empty", {});
    // A key without values must still be written. It also comes out before Headers and Schedule
    // although it was created last, because sub-keys are sorted by name.
    tree.CreateKey(kRootS + "\\Extensions");
    EXPECT_EQ(tree.Serialize(),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA]\r\n"
              "\"BasePath\"=\"C:\\\\QELTA \\\"x\\\"\"\r\n"
              "\"SmtpClientPort\"=dword:0000006e\r\n"
              "\"List\"=hex(7):61,00,62,00,00\r\n"
              "@=\"default\"\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Extensions]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Headers]\r\n"
              "\"Priority\"=hex(1):61,0d,0a,62,00\r\n"
              "\"Empty\"=hex:\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Schedule]\r\n"
              "\"Days\"=hex:01,ab\r\n"
              "\r\n");
}

TEST(RegistryTreeTest, RoundTripKeepsEveryTypeAndWrapsLongHex) {
    RegistryTree tree;
    std::vector<uint8_t> placement(120);
    // The bytes wrap modulo 256, so they vary over the whole range. At three characters per byte,
    // 120 bytes need about 360 characters, which forces the hex text over several lines.
    for (size_t i = 0; i < placement.size(); ++i) placement[i] = static_cast<uint8_t>(i * 7);
    tree.SetBinary(kRoot, "QueueBrowser", placement);
    tree.SetString(kRootS + "\\Headers", "Priority", "Priority:Urgent\r\nX-Priority:Highest");
    tree.SetString(kRoot, "StandardSig", "-- \\\\server\\share \"quoted\" \xC3\xA9");
    tree.SetDword(kRoot, "Max", 0xFFFFFFFFu);
    tree.SetMultiSz(kRoot, "Empty", {});
    tree.SetString(kRootS + "\\Ras\\Conn1", "Name", "");

    std::string text = tree.Serialize();
    size_t lineStart = 0;
    for (size_t nl; (nl = text.find("\r\n", lineStart)) != std::string::npos; lineStart = nl + 2) {
        // The length leaves out the CR LF but counts the backslash that continues a hex line.
        EXPECT_LE(nl - lineStart, 80u) << text.substr(lineStart, nl - lineStart);
    }

    RegistryTree back;
    std::string error;
    ASSERT_TRUE(RegistryTree::Parse(text, back, &error));
    EXPECT_EQ(error, "");
    // Comparing the text again catches a changed order, type or wrapping that the single lookups
    // below would not show.
    EXPECT_EQ(back.Serialize(), text);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(back.GetBinary(kRoot, "QueueBrowser", bytes));
    EXPECT_EQ(bytes, placement);
    std::string s;
    ASSERT_TRUE(back.GetString(kRootS + "\\Headers", "Priority", s));
    EXPECT_EQ(s, "Priority:Urgent\r\nX-Priority:Highest");
    ASSERT_TRUE(back.GetString(kRoot, "StandardSig", s));
    EXPECT_EQ(s, "-- \\\\server\\share \"quoted\" \xC3\xA9");
    uint32_t d = 0;
    ASSERT_TRUE(back.GetDword(kRoot, "Max", d));
    EXPECT_EQ(d, 0xFFFFFFFFu);
    // The stale entry proves that reading an empty list clears the caller's vector rather than
    // leaving it alone.
    std::vector<std::string> list{"stale"};
    ASSERT_TRUE(back.GetMultiSz(kRoot, "Empty", list));
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(back.GetString(kRootS + "\\Ras\\Conn1", "Name", s));
    EXPECT_EQ(s, "");
}

// What a person leaves behind after editing the file with any editor.
TEST(RegistryTreeTest, ReadsAHandEditedFile) {
    const std::string text =
        "; QELTA settings, edited by hand\n"
        "regedit4\r\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA]   \r\n"
        "\"BasePath\" = \"/srv/qelta\"  \r\n"
        "; ports\n"
        "\"Pop3ClientPort\"=DWORD:0000006E\n"
        "\"Tips\"=hex:FF,0a,\\\r\n"
        "   0B,0c\n"
        "\"Broken\"=dword:xyz\n"
        "\"TooLong\"=dword:123456789\n"
        "garbage line\n"
        "\"Gone\"=-\n"
        "\"QWord\"=hex(b):01,00,00,00,00,00,00,00\n"
        "\"Unterminated\"=\"abc\n"
        "@=\"default text\"\n"
        "\t\"Tabbed\"\t=\t\"yes\"\n"
        "\"Legacy\"=hex(4):6e,00,00,00\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Old]\n"
        "\"InDeletedKey\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Ras\\Conn1]\n"
        "\"Name\"=\"Dial\"\n"
        "\"SMTPServers\"=hex(7):61,00,62,\\\n"
        "  00,00\n"
        "[Broken key\n"
        "\"AfterBrokenKey\"=\"x\"\n";
    RegistryTree tree;
    std::string error;
    // Bad lines do not make Parse fail. The header decides the result, here in lower case and
    // after a comment, while the error text collects what was skipped.
    ASSERT_TRUE(RegistryTree::Parse(text, tree, &error));
    EXPECT_NE(error, "");  // the skipped lines are noted

    std::string s;
    uint32_t d = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> list;
    EXPECT_TRUE(tree.GetString(kRoot, "BasePath", s) && s == "/srv/qelta") << s;
    EXPECT_TRUE(tree.GetDword(kRoot, "Pop3ClientPort", d) && d == 110) << d;
    EXPECT_TRUE(tree.GetBinary(kRoot, "Tips", bytes));
    // A backslash at the end of a line joins the next one, whose leading blanks are ignored, and
    // hex digits may be in either case.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x0A, 0x0B, 0x0C}));
    EXPECT_TRUE(tree.GetString(kRoot, "", s) && s == "default text") << s;
    EXPECT_TRUE(tree.GetString(kRoot, "Tabbed", s) && s == "yes") << s;
    // hex(4) holds a DWORD as little-endian bytes, so 6e,00,00,00 reads as 0x6e, which is 110.
    EXPECT_TRUE(tree.GetDword(kRoot, "Legacy", d) && d == 110) << d;
    // Values keep the order of the file, with the default value listed under its empty name. The
    // malformed values, the nine-digit dword, the deletion mark and the unsupported hex(b) type
    // leave no entry at all.
    EXPECT_EQ(tree.ValueNames(kRoot),
              (std::vector<std::string>{"BasePath", "Pop3ClientPort", "Tips", "", "Tabbed", "Legacy"}));

    // A header with a minus sign deletes its key, and the value line below it must not bring the
    // key back.
    EXPECT_FALSE(tree.KeyExists(kRootS + "\\Old"));
    EXPECT_TRUE(tree.KeyExists(kRootS + "\\Ras"));  // implied by its sub-key
    EXPECT_EQ(tree.SubKeys(kRoot), (std::vector<std::string>{"Ras"}));
    EXPECT_TRUE(tree.GetString(kRootS + "\\Ras\\Conn1", "Name", s) && s == "Dial") << s;
    EXPECT_TRUE(tree.GetMultiSz(kRootS + "\\Ras\\Conn1", "SMTPServers", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    // The value after the broken header is dropped. Were the previous key still current,
    // AfterBrokenKey would show up here under Conn1.
    EXPECT_EQ(tree.ValueNames(kRootS + "\\Ras\\Conn1"), (std::vector<std::string>{"Name", "SMTPServers"}));
}

TEST(RegistryTreeTest, TextWithoutTheHeaderIsNotOurs) {
    RegistryTree tree;
    std::string error;
    EXPECT_FALSE(RegistryTree::Parse("[A]\n\"x\"=dword:1\n", tree, &error));
    EXPECT_NE(error, "");
    uint32_t d = 0;
    EXPECT_TRUE(tree.GetDword("A", "x", d));  // still read as far as possible
    // Empty text has no header either, and the error pointer may be null.
    EXPECT_FALSE(RegistryTree::Parse("", tree, nullptr));
    // A UTF-8 byte order mark before the header is skipped. The tree held key A after the first
    // call, so finding it empty also shows that old content does not survive parsing.
    EXPECT_TRUE(RegistryTree::Parse("\xEF\xBB\xBFREGEDIT4\r\n", tree, nullptr));
    EXPECT_TRUE(tree.Empty());
}

TEST(RegistryTreeTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    RegistryTree tree;
    tree.SetDword(kRootS + "\\Logging", "LogLevel", 1);
    tree.SetDword(kRootS + "\\Logging", "Other", 5);
    // Key and value both match without regard to case, so this replaces LogLevel in place: the
    // type becomes text, while the first spelling and the position before Other remain.
    tree.SetString("hkey_local_machine\\SOFTWARE\\hollin\\qelta\\LOGGING", "LOGLEVEL", "two");
    tree.SetDword(kRootS + "\\MailServer", "Enable", 1);

    std::string s;
    EXPECT_TRUE(tree.GetString(kRootS + "\\logging", "loglevel", s) && s == "two");
    uint32_t d = 7;
    EXPECT_FALSE(tree.GetDword(kRootS + "\\Logging", "LogLevel", d));  // type changed
    // A failed read leaves the output untouched, so callers can preload it with a default.
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(tree.ValueNames(kRootS + "\\Logging"), (std::vector<std::string>{"LogLevel", "Other"}));
    EXPECT_EQ(tree.SubKeys("HKEY_LOCAL_MACHINE\\software\\HOLLIN\\Qelta"),
              (std::vector<std::string>{"Logging", "MailServer"}));
    // Leading, doubled and trailing backslashes do not change which key is meant.
    EXPECT_TRUE(tree.KeyExists("\\HKEY_LOCAL_MACHINE\\\\Software\\Hollin\\QELTA\\"));

    RegistryTree parsed;
    // Both headers name one key. The later value wins, but the spellings seen first are the ones
    // written out.
    ASSERT_TRUE(RegistryTree::Parse("REGEDIT4\n[K]\n\"Name\"=\"a\"\n[k]\n\"NAME\"=\"b\"\n", parsed, nullptr));
    EXPECT_EQ(parsed.Serialize(), "REGEDIT4\r\n\r\n[K]\r\n\"Name\"=\"b\"\r\n\r\n");
}

TEST(RegistryTreeTest, DeleteKeyTakesSubKeysButNotSiblings) {
    RegistryTree tree;
    tree.SetDword(kRootS + "\\MailServer", "Enable", 1);
    tree.SetDword(kRootS + "\\MailServer\\Conn1", "Enable", 1);
    tree.SetDword(kRootS + "\\MailServer\\Conn1\\Deep", "Enable", 1);
    tree.SetDword(kRootS + "\\MailServerX", "Enable", 1);
    // A space sorts before a backslash in byte order, so this name can fall between MailServer and
    // its sub-keys. Deletion must match whole path parts, not just a common prefix.
    tree.SetDword(kRootS + "\\MailServer Old", "Enable", 1);

    EXPECT_TRUE(tree.DeleteKey(kRootS + "\\mailserver"));
    EXPECT_FALSE(tree.KeyExists(kRootS + "\\MailServer\\Conn1\\Deep"));
    EXPECT_FALSE(tree.KeyExists(kRootS + "\\MailServer"));
    EXPECT_EQ(tree.SubKeys(kRoot), (std::vector<std::string>{"MailServer Old", "MailServerX"}));
    EXPECT_FALSE(tree.DeleteKey(kRootS + "\\MailServer"));

    EXPECT_TRUE(tree.DeleteValue(kRootS + "\\MAILSERVERX", "ENABLE"));
    EXPECT_FALSE(tree.DeleteValue(kRootS + "\\MailServerX", "Enable"));
    EXPECT_TRUE(tree.KeyExists(kRootS + "\\MailServerX"));  // the key stays, now empty
}

TEST(RegistryTreeTest, TextIsCutLikeAFixedBuffer) {
    RegistryTree tree;
    // The explicit length carries the NUL into the string: 10 characters, the NUL and 6 more make
    // 17.
    tree.SetString(kRoot, "DefaultUser", std::string("postmaster\0hidden", 17));
    std::string s;
    ASSERT_TRUE(tree.GetString(kRoot, "DefaultUser", s));
    EXPECT_EQ(s, "postmaster");  // a REG_SZ ends at its NUL
    // The limit counts the closing NUL as a C buffer would, so 5 leaves room for four characters.
    ASSERT_TRUE(tree.GetString(kRoot, "DefaultUser", s, 5));
    EXPECT_EQ(s, "post");
    ASSERT_TRUE(tree.GetString(kRoot, "DefaultUser", s, 100));
    EXPECT_EQ(s, "postmaster");
    // The empty item is dropped on the way, but it must not end the list early and lose b.
    tree.SetMultiSz(kRoot, "Items", {"a", "", "b"});
    std::vector<std::string> list;
    ASSERT_TRUE(tree.GetMultiSz(kRoot, "Items", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

// Gives each test its own directory and a Registry on a path inside it. The members depend on one
// another in declaration order: path_ is built from dir_, and registry_ from path_, so they must
// not be reordered.
class RegistryFileTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("etc/qelta/qelta.reg");
    Registry registry_{path_};

    // Returns true so that a callback can pass the result on to accept the change; tests add &&
    // false to alter the tree and then decline.
    static bool SetPort(RegistryTree& t, uint32_t port) {
        t.SetDword(kRoot, "SmtpClientPort", port);
        return true;
    }
};

TEST_F(RegistryFileTest, UpdateCreatesPrivateDirectoryAndFiles) {
    RegistryTree empty;
    ASSERT_TRUE(registry_.Load(empty));  // missing file: empty tree
    EXPECT_TRUE(empty.Empty());

    ASSERT_TRUE(registry_.Update([](RegistryTree& t) { return SetPort(t, 2525); }));
    EXPECT_EQ(ModeOf(dir_.File("etc/qelta")), 0700u);
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_EQ(ModeOf(path_ + ".lock"), 0600u);
    EXPECT_EQ(dir_.Read("etc/qelta/qelta.reg"),
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA]\r\n"
              "\"SmtpClientPort\"=dword:000009dd\r\n\r\n");
    // Only the file and its lock: no temporary file is left.
    size_t n = 0;
    // The comma expression uses e only to avoid an unused-variable warning and adds 1 for each
    // entry.
    for (auto& e : std::filesystem::directory_iterator(dir_.File("etc/qelta"))) n += (void(e), 1);
    EXPECT_EQ(n, 2u);

    RegistryTree tree;
    ASSERT_TRUE(registry_.Load(tree));
    uint32_t port = 0;
    EXPECT_TRUE(tree.GetDword(kRoot, "smtpclientport", port));
    EXPECT_EQ(port, 2525u);
}

TEST_F(RegistryFileTest, DeclinedChangeWritesNothing) {
    EXPECT_FALSE(registry_.Update([](RegistryTree& t) { return SetPort(t, 1) && false; }));
    // A zero error code tells a declined change apart from one that failed.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path_));

    ASSERT_TRUE(registry_.Update([](RegistryTree& t) { return SetPort(t, 25); }));
    std::string before = dir_.Read("etc/qelta/qelta.reg");
    ino_t inode = InodeOf(path_);
    EXPECT_FALSE(registry_.Update([](RegistryTree& t) { return SetPort(t, 26) && false; }));
    EXPECT_EQ(dir_.Read("etc/qelta/qelta.reg"), before);
    EXPECT_EQ(InodeOf(path_), inode);
}

// Each change starts from the file as it is now, so writers never lose
// each other's changes.
TEST_F(RegistryFileTest, ConcurrentUpdatesAllCount) {
    auto bump = [this] {
        // Each thread has its own Registry, so the exclusion has to work between separate objects
        // that share nothing but the path.
        Registry mine(path_);
        for (int i = 0; i < 25; ++i) {
            ASSERT_TRUE(mine.Update([](RegistryTree& t) {
                // The first update finds no Counter and n stays 0, so it stores 1. Two threads
                // with 25 updates each must reach 50; a lost update would leave less.
                uint32_t n = 0;
                t.GetDword(kRoot, "Counter", n);
                t.SetDword(kRoot, "Counter", n + 1);
                return true;
            }));
        }
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    RegistryTree tree;
    ASSERT_TRUE(registry_.Load(tree));
    uint32_t n = 0;
    EXPECT_TRUE(tree.GetDword(kRoot, "Counter", n));
    EXPECT_EQ(n, 50u);
}

TEST_F(RegistryFileTest, FailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(registry_.Update([](RegistryTree& t) { return SetPort(t, 25); }));
    const std::string before = dir_.Read("etc/qelta/qelta.reg");

    // A file-size limit makes the write of the temporary file fail the way a
    // full disk does, and works even for root. Done in a child so the limit
    // does not reach this process.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code and leaves with _exit, so the fixture's destructors
    // and the rest of the test run do not happen a second time there.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The small file already written stays under 200 bytes, while the 1000-character value
        // exceeds it. With SIGXFSZ ignored, the write returns an error instead of killing the
        // child.
        struct rlimit lim = {200, 200};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        Registry child(path_);
        bool ok = child.Update([](RegistryTree& t) {
            t.SetString(kRoot, "StandardSig", std::string(1000, 's'));
            return true;
        });
        ::_exit(!ok && GetLastError() != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code to check, so this must hold first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Update must fail with an error code";
    EXPECT_EQ(dir_.Read("etc/qelta/qelta.reg"), before);
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.File("etc/qelta"))) n += (void(e), 1);
    EXPECT_EQ(n, 2u) << "temporary file left behind";
}

TEST_F(RegistryFileTest, UnusableLockOrForeignFileIsNotOverwritten) {
    ASSERT_TRUE(registry_.Update([](RegistryTree& t) { return SetPort(t, 25); }));
    const std::string before = dir_.Read("etc/qelta/qelta.reg");
    std::filesystem::remove(path_ + ".lock");
    // A directory cannot be opened for writing even by root, whom permission bits would not stop.
    ASSERT_TRUE(std::filesystem::create_directory(path_ + ".lock"));
    // Clearing the code first makes sure that a nonzero value comes from this Update.
    SetLastError(0);
    EXPECT_FALSE(registry_.Update([](RegistryTree& t) { return SetPort(t, 26); }));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(dir_.Read("etc/qelta/qelta.reg"), before);
    std::filesystem::remove(path_ + ".lock");

    // A file that is not a registry file (the header is gone) is left for a
    // person to mend rather than replaced by a tree rebuilt from scraps.
    dir_.Write("etc/qelta/qelta.reg", "[Key]\n\"SmtpClientPort\"=dword:19\nnotes...\n");
    RegistryTree tree;
    // Unlike a missing file, which loads as an empty tree, a file without the header is an error,
    // so Update stops before calling it current and writing over it.
    EXPECT_FALSE(registry_.Load(tree));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(registry_.Update([](RegistryTree& t) { return SetPort(t, 27); }));
    EXPECT_EQ(dir_.Read("etc/qelta/qelta.reg"), "[Key]\n\"SmtpClientPort\"=dword:19\nnotes...\n");
}

TEST(DefaultRegistryPathTest, EnvironmentThenUser) {
    const char* old = std::getenv("QELTA_REGISTRY");
    // The text is copied because setenv and unsetenv may invalidate the pointer from getenv.
    // Afterwards old only tells whether the variable was set.
    std::string saved = old ? old : "";
    setenv("QELTA_REGISTRY", "/tmp/other.reg", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/tmp/other.reg");
    unsetenv("QELTA_REGISTRY");
    if (::geteuid() == 0) {
        EXPECT_EQ(DefaultRegistryPath(), "/etc/qelta/qelta.reg");
    } else {
        EXPECT_EQ(DefaultRegistryPath(), std::string(std::getenv("HOME")) + "/.config/qelta/qelta.reg");
    }
    if (old) setenv("QELTA_REGISTRY", saved.c_str(), 1);
}

}  // namespace
}  // namespace qelta
