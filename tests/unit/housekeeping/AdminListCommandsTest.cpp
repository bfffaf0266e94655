// AdminListCommandsTest - the LIST commands of the administration server:
// replies, refusals of names that may not become paths, and what is saved.
#include <gtest/gtest.h>

#include "housekeeping/AdminListCommands.h"
#include "unit/housekeeping/ListFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::ListFixture;
using testing::ReadBytes;
namespace fs = std::filesystem;

class Collect : public LineOutput {
public:
    bool Send(std::string_view text) override {
        text_.append(text);
        return true;
    }
    std::string Take() { return std::exchange(text_, std::string()); }

private:
    std::string text_;
};

class AdminListCommandsTest : public ListFixture {
protected:
    std::string Say(const std::string& line) {
        RunListCommand(line, SplitWords(line), out_);
        return out_.Take();
    }
    std::string ListFile(const std::string& list, const char* file) {
        return ReadBytes(Path("HouseKeeper/MailList/" + list + "/" + file));
    }
    Collect out_;
};

TEST_F(AdminListCommandsTest, CommandsChangeAndSaveTheLists) {
    const std::string longName(65, 'x');
    struct Step {
        std::string line;
        const char* reply;
    } steps[] = {
        {"LIST ADD Sales DISTRIBUTION", "200 List Added OK\r\n"},
        {"LIST ADD sales MAILING", "502 A user or list of that name already exists\r\n"},
        {"LIST ADD Ann MAILING", "502 A user or list of that name already exists\r\n"},
        {"LIST ADD ../escape MAILING", "504 Invalid list name\r\n"},
        {"LIST ADD NUL MAILING", "504 Invalid list name\r\n"},
        {"LIST ADD MailList MAILING", "504 Invalid list name\r\n"},
        {"LIST ADD " + longName + " MAILING", "504 Invalid list name\r\n"},
        {"LIST ADD News", "500 Invalid Syntax - LIST ADD <list> MAILING|DISTRIBUTION\r\n"},
        {"LIST ADD News LIST", "500 Invalid Syntax - LIST ADD <list> MAILING|DISTRIBUTION\r\n"},
        {"LIST ADD News MAILING", "200 List Added OK\r\n"},
        {"LIST MEMBER ADD News ann", "200 Member Added OK\r\n"},
        {"LIST MEMBER ADD News bob@example.org", "200 Member Added OK\r\n"},
        {"LIST MEMBER SUSPEND News bob ON", "200 List changed OK\r\n"},
        {"LIST MEMBER SUSPEND News bob MAYBE",
         "500 Invalid Syntax - LIST MEMBER ADD|REMOVE <list> <address> / SUSPEND <list> <address> ON|OFF\r\n"},
        {"LIST MEMBER REMOVE News carl", "505 Member doesn't exist\r\n"},
        {"LIST MEMBER ADD Nothing ann", "501 List doesn't exist\r\n"},
        {"LIST MEMBER ADD Everyone ann", "503 Built-in lists can't be changed\r\n"},
        {"LIST MEMBER ADD Sales News", "200 Member Added OK\r\n"},
        {"LIST FLAGS Sales 8", "506 Not a mailing list\r\n"},
        {"LIST FLAGS News 1x", "500 Invalid Syntax - LIST FLAGS <list> <hex>\r\n"},
        {"LIST FLAGS News 54F", "200 List changed OK\r\n"},
        {"LIST MODERATOR News mod", "200 List changed OK\r\n"},
        {"LIST PASSWORD News a very long password indeed", "200 List changed OK\r\n"},
        {"LIST PASSWORD Sales pw", "506 Not a mailing list\r\n"},
        {"LIST COMMENT Sales The sales team", "200 List changed OK\r\n"},
        {"LIST INTERNET Sales ON", "200 List changed OK\r\n"},
        {"LIST HEADER ADD News X-List: %l", "200 List changed OK\r\n"},
        {"LIST HEADER REMOVE News received", "200 List changed OK\r\n"},
        {"LIST HEADER REMOVE News Nope", "505 Member doesn't exist\r\n"},
        {"LIST SIGNATURE ADD News -- The News list", "200 List changed OK\r\n"},
        {"LIST WELCOME News ON", "200 List changed OK\r\n"},
        {"LIST RENAME Sales News", "502 A user or list of that name already exists\r\n"},
        {"LIST RENAME Sales a/b", "504 Invalid list name\r\n"},
        {"LIST RENAME Sales Staff", "200 List Renamed OK\r\n"},
        {"LIST REMOVE Everyone", "503 Built-in lists can't be changed\r\n"},
        {"LIST FROB x", "500 Unrecognised command\r\n"},
    };
    for (const Step& s : steps) EXPECT_EQ(Say(s.line), s.reply) << s.line;

    EXPECT_EQ(ListFile("News", "LIST.CFG"),
              "Name=News\r\nModerator=mod\r\nPassword=a very long pass\r\nFlags=0000054f\r\n"
              "DigestFrequency=1\r\nDigestKeepLength=28\r\nMember=ann\r\nSMember=bob@example.org\r\n\r\n");
    EXPECT_EQ(ListFile("News", "HEADER.CFG"),
              "Sender: %m\r\nReply-To: %l\r\nReturn-Receipt-To: \r\nX-List: %l\r\n");
    EXPECT_EQ(ListFile("News", "SIGNATURE.MSG"), "-- The News list\r\n");
    EXPECT_EQ(ListFile("News", "WELCOME.MSG"),
              "To remove yourself from this list, send a message to\r\n"
              "ListServer@example.org containing the single line\r\nunsubscribe News\r\n");
    // The digest companion, a copy made when the digest was switched on:
    // no members, and nobody may post.
    EXPECT_EQ(ListFile("News_Digest", "LIST.CFG"),
              "Name=News_Digest\r\nModerator=\r\nPassword=\r\nFlags=00000403\r\n\r\n");
    EXPECT_EQ(ListFile("News_Digest", "HEADER.CFG"), "Sender: %m\r\nReply-To: %l\r\nReturn-Receipt-To: \r\nReceived: \r\n");
    EXPECT_EQ(ReadBytes(Path("USERLIST.LST")), "DR=Staff\r\n#The sales team\r\n>News\r\n\r\n");

    EXPECT_EQ(Say("LIST WELCOME News OFF"), "200 List changed OK\r\n");
    EXPECT_TRUE(fs::exists(Path("HouseKeeper/MailList/News/WELCOME.TMP")));
    EXPECT_FALSE(fs::exists(Path("HouseKeeper/MailList/News/WELCOME.MSG")));

    EXPECT_EQ(Say("LIST DISPLAY"),
              " Everyone             Built-in     3\r\n No-one               Built-in     0\r\n"
              " Admins               Built-in     0\r\n Staff                Distribution 1\r\n"
              " News                 Mailing      2\r\n News_Digest          Mailing      0\r\n200 OK\r\n");
    EXPECT_TRUE(Contains(Say("LIST DISPLAY news"), " Member: bob@example.org (suspended)\r\n"));

    // Removed, a list leaves the lists that named it, and its directory goes.
    EXPECT_EQ(Say("LIST REMOVE News"), "200 List Removed OK\r\n");
    EXPECT_EQ(ReadBytes(Path("USERLIST.LST")), "DR=Staff\r\n#The sales team\r\n\r\n");
    EXPECT_FALSE(fs::exists(Path("HouseKeeper/MailList/News")));
    EXPECT_EQ(Say("LIST REMOVE News"), "501 List doesn't exist\r\n");

    // What was saved is what is loaded.
    CUserListList loaded;
    ASSERT_TRUE(loaded.LoadLists());
    EXPECT_EQ(FormatUserListFile(loaded), FormatUserListFile(*GetLists()));
    ASSERT_NE(loaded.FindList("News_Digest"), nullptr);
    EXPECT_FALSE(fs::exists(Path("escape")));
}

TEST_F(AdminListCommandsTest, AChangeThatCannotBeSavedIsNotMade) {
    ASSERT_EQ(Say("LIST ADD News MAILING"), "200 List Added OK\r\n");
    fs::remove(Path("USERLIST.LST"));
    fs::create_directories(Path("USERLIST.LST/blocked"));
    EXPECT_EQ(Say("LIST MEMBER ADD News ann"), "500 Changes could not be saved\r\n");
    EXPECT_TRUE(GetLists()->FindList("News")->GetMembers().empty());
}

}  // namespace
}  // namespace qelta
