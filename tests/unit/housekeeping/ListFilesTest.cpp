// ListFilesTest - USERLIST.LST, LIST.CFG and HEADER.CFG in every form,
// the collection's operations and membership, and a kill during SaveLists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "unit/housekeeping/ListFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::ListFixture;
using testing::ReadBytes;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Tests write list files by hand, load them into a fresh collection and compare what is in memory
// and what SaveLists writes back, mostly byte for byte.
class ListFilesTest : public ListFixture {
protected:
    std::string ListDir(const std::string& name) { return Path("HouseKeeper/MailList/" + name); }
    void WriteList(const std::string& name, const std::string& file, const std::string& bytes) {
        fs::create_directories(ListDir(name));
        WriteBytes(ListDir(name) + "/" + file, bytes);
    }
    // Each call starts from an empty collection, so what it returns comes from the disk and not
    // from an earlier load.
    CUserListList Load() {
        CUserListList lists;
        EXPECT_TRUE(lists.LoadLists());
        return lists;
    }
    // Joins the names with spaces and marks suspended members with "(s)", so one comparison checks
    // order, names and state.
    static std::string Members(const CUserList& l) {
        std::string out;
        for (const ListMember& m : l.GetMembers()) out += (out.empty() ? "" : " ") + m.name + (m.suspended ? "(s)" : "");
        return out;
    }
};

// "DR=" opens a distribution list with internet access and "D=" one without; "#" is the comment.
// Members may stand with or without ">", and lines may end in CRLF or LF.
TEST_F(ListFilesTest, UserListFileReadsEveryFormAndWritesOne) {
    WriteBytes(Path("USERLIST.LST"),
               "ignored before the first list\r\n"
               "DR=Sales\r\n#Sales team\r\n>bob\r\njim the sales manager\r\n\r\n"
               "D=Quiet\n\n>ann\n"
               "\"DR=not a header\r\nDx=member too\r\n");
    CUserListList lists = Load();
    const CUserList* sales = lists.FindList("sales");
    ASSERT_NE(sales, nullptr);
    EXPECT_TRUE(sales->IsDistributionList());
    EXPECT_TRUE(sales->internetAccess);
    EXPECT_EQ(sales->comment, "Sales team");
    // Only the first word of a member line counts, so "jim the sales manager" is jim.
    EXPECT_EQ(Members(*sales), "bob jim");
    const CUserList* quiet = lists.FindList("Quiet");
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(quiet->internetAccess);
    // Neither line opens a new list: one starts with a quotation mark, the other with "Dx=". Both
    // become members, cut at the first space.
    EXPECT_EQ(Members(*quiet), "ann \"DR=not Dx=member");
    // Nothing on disk is touched by reading distribution lists.
    EXPECT_TRUE(Contains(ReadBytes(Path("USERLIST.LST")), "ignored before"));

    // Saving settles on one form: CRLF, ">" before each member, an empty line after each list. The
    // text before the first list is gone.
    ASSERT_TRUE(lists.SaveLists());
    EXPECT_EQ(ReadBytes(Path("USERLIST.LST")),
              "DR=Sales\r\n#Sales team\r\n>bob\r\n>jim\r\n\r\n"
              "D=Quiet\r\n>ann\r\n>\"DR=not\r\n>Dx=member\r\n\r\n");
}

TEST_F(ListFilesTest, OldMailingListMovesIntoItsDirectoryAtOnce) {
    // The "!" line of the old form holds moderator, password and flags, with empty places between
    // them.
    WriteBytes(Path("USERLIST.LST"), "D=Team\r\n>ann\r\n\r\nM=News\r\n!bob,,secret,,8\r\n>ann\r\n\r\n");
    CUserListList lists = Load();
    const CUserList* news = lists.FindList("News");
    ASSERT_NE(news, nullptr);
    EXPECT_TRUE(news->IsMailingList());
    EXPECT_EQ(news->moderator, "bob");
    EXPECT_EQ(news->password, "secret");
    EXPECT_EQ(news->Flags, 0x008u);
    // Checked before any call of SaveLists: loading alone takes News out of the shared file and
    // leaves Team there.
    EXPECT_EQ(ReadBytes(Path("USERLIST.LST")), "D=Team\r\n>ann\r\n\r\n");
    EXPECT_EQ(ReadBytes(ListDir("News") + "/LIST.CFG"),
              "Name=News\r\nModerator=bob\r\nPassword=secret\r\nFlags=00000008\r\nMember=ann\r\n\r\n");
    // A list that is moved gets these two modifications, not the four that SetType gives a new
    // mailing list.
    EXPECT_EQ(ReadBytes(ListDir("News") + "/HEADER.CFG"), "Sender: %m\r\nReply-To: %l\r\n");
    EXPECT_TRUE(fs::exists(Path("HouseKeeper/MailList/QELTAinst.dat")));
    // Loaded again, it is the same list, now from its directory.
    CUserListList again = Load();
    // The shared file no longer names News, so this load can find it only through its directory.
    ASSERT_NE(again.FindList("News"), nullptr);
    EXPECT_EQ(Members(*again.FindList("News")), "ann");
}

// Keys are read in any case, unknown ones are dropped, and flags come back as eight lower-case hex
// digits, so "2B" becomes 0000002b. Moderator and Password are written even when empty. The digest
// lines appear only with flag 0x100, with 1 and 28 where the file gave no values.
TEST_F(ListFilesTest, ListConfigRoundTripsByteForByte) {
    struct Case {
        const char* name;
        const char* stored;   // as found on disk
        const char* written;  // as SaveLists writes it back
    } cases[] = {
        {"plain", "Name=plain\r\nModerator=bob\r\nPassword=pw\r\nFlags=0000000b\r\nComment=Plain list\r\nMember=ann\r\nSMember=bob@example.org\r\n\r\n",
         "Name=plain\r\nModerator=bob\r\nPassword=pw\r\nFlags=0000000b\r\nComment=Plain list\r\nMember=ann\r\nSMember=bob@example.org\r\n\r\n"},
        {"remote", "remote\r\nNAME=remote\r\nmoderator=ann\r\nflags=2B\r\nunknown=kept out\r\nmember=x y z\r\n",
         "Remote\r\nName=remote\r\nModerator=ann\r\nPassword=\r\nFlags=0000002b\r\nMember=x y z\r\n\r\n"},
        {"digest", "Name=digest\r\nModerator=\r\nPassword=\r\nFlags=0000010b\r\n\r\n",
         "Name=digest\r\nModerator=\r\nPassword=\r\nFlags=0000010b\r\nDigestFrequency=1\r\nDigestKeepLength=28\r\n\r\n"},
        {"days", "Name=days\nFlags=0000010b\nDigestFrequency=7\nDigestKeepLength=3\n",
         "Name=days\r\nModerator=\r\nPassword=\r\nFlags=0000010b\r\nDigestFrequency=7\r\nDigestKeepLength=3\r\n\r\n"},
    };
    for (const Case& c : cases) {
        WriteList(c.name, "LIST.CFG", c.stored);
        // Shows how a modification is tidied: it is split at the first colon only, the blanks
        // around name and value go, and an empty value is kept.
        WriteList(c.name, "HEADER.CFG", "Sender: %m\r\nX-Empty:\r\n  Spaced  :  value : with colon \r\n");
    }
    CUserListList lists = Load();
    ASSERT_TRUE(lists.SaveLists());
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBytes(ListDir(c.name) + "/LIST.CFG"), c.written) << c.name;
        EXPECT_EQ(ReadBytes(ListDir(c.name) + "/HEADER.CFG"),
                  "Sender: %m\r\nX-Empty: \r\nSpaced: value : with colon\r\n") << c.name;
    }
}

// Four states a broken-off save can leave: only temporary files, both files, half a temporary
// file, and a list without a header file.
TEST_F(ListFilesTest, TemporaryFilesAreRestoredOnlyWhenComplete) {
    WriteList("OnlyTemp", "LIST.TMP", "Name=OnlyTemp\r\nFlags=0000000b\r\nMember=ann\r\n\r\n");
    WriteList("OnlyTemp", "HEADER.TMP", "Reply-To: %l\r\n");
    WriteList("Both", "LIST.CFG", "Name=Both\r\nMember=old\r\n\r\n");
    WriteList("Both", "LIST.TMP", "Name=Both\r\nMember=new\r\n\r\n");
    WriteList("Half", "LIST.TMP", "Name=Half\r\nMember=an");
    WriteList("NoHeaders", "LIST.CFG", "Name=NoHeaders\r\n\r\n");
    CUserListList lists = Load();

    ASSERT_NE(lists.FindList("OnlyTemp"), nullptr);
    EXPECT_TRUE(fs::exists(ListDir("OnlyTemp") + "/LIST.CFG"));
    EXPECT_FALSE(fs::exists(ListDir("OnlyTemp") + "/LIST.TMP"));
    // One entry, so it came from HEADER.TMP; the defaults would be two.
    EXPECT_EQ(lists.FindList("OnlyTemp")->headers.Mods().size(), 1u);
    EXPECT_TRUE(Contains(MainLog(), "Restoring Temporary mailing list config"));
    EXPECT_TRUE(Contains(MainLog(), "Restoring Temporary mailing list headers"));

    // Where LIST.CFG exists it wins, and the temporary file beside it is deleted, even though that
    // one is complete.
    EXPECT_EQ(Members(*lists.FindList("Both")), "old");
    EXPECT_FALSE(fs::exists(ListDir("Both") + "/LIST.TMP"));

    // A write cut off in the middle is not taken for the list.
    EXPECT_EQ(lists.FindList("Half"), nullptr);
    // The half file breaks off inside its member line. It is not loaded, but it stays on disk.
    EXPECT_TRUE(fs::exists(ListDir("Half") + "/LIST.TMP"));

    const CHeaderMods& defaults = lists.FindList("NoHeaders")->headers;
    ASSERT_EQ(defaults.Mods().size(), 2u);
    EXPECT_EQ(defaults.Mods()[0].field + defaults.Mods()[1].field, "SenderReply-To");
}

// Device names are refused in any case and with any extension, but only with one digit from 1 to
// 9, so COM and COM10 pass. The last two rows mark the length limit: 64 characters are accepted,
// 65 are not.
TEST_F(ListFilesTest, NamesThatCannotBeDirectoriesAreRefused) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"Sales", true},         {"sales-team.2", true},  {"..", false},
        {".hidden", false},      {"a/b", false},          {"a\\b", false},
        {"NUL", false},          {"con.txt", false},      {"COM1", false},
        {"lpt9", false},         {"COM", true},           {"COM10", true},
        {"MailList", false},     {"outqueue", false},     {"two words", false},
        {"", false},             {"tab\there", false},
        {"x234567890123456789012345678901234567890123456789012345678901234", true},
        {"x2345678901234567890123456789012345678901234567890123456789012345", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidListName(c.name), c.valid) << c.name;

    // A LIST.CFG naming a path is not loaded, and nothing outside is written.
    WriteList("Evil", "LIST.CFG", "Name=../../../escaped\r\n\r\n");
    // The bad list stands first, so Fine also shows that reading goes on after it.
    WriteBytes(Path("USERLIST.LST"), "M=../up\r\n>ann\r\n\r\nD=Fine\r\n>ann\r\n\r\n");
    CUserListList lists = Load();
    EXPECT_EQ(lists.FindList("../../../escaped"), nullptr);
    EXPECT_EQ(lists.FindList("../up"), nullptr);
    EXPECT_NE(lists.FindList("Fine"), nullptr);
    EXPECT_FALSE(fs::exists(Path("up")));
    // The refused entry is kept in a file of its own, so its members are not lost when the shared
    // file is rewritten.
    EXPECT_TRUE(Contains(ReadBytes(Path("USERLIST.BAD")), "M=../up"));
    EXPECT_TRUE(Contains(MainLog(), "its name cannot be a directory name"));
}

TEST_F(ListFilesTest, RemoveAndRenameReachEveryEntryAndTheDirectory) {
    CUserListList lists;
    lists.AddBuiltIns();
    CUserList a, b;
    a.name = "A";
    a.SetType(ListType::Mailing);
    a.AddMember("ann");
    b.name = "B";
    b.SetType(ListType::Distribution);
    // Entered in lower case, so renaming and removing must find the entry for "A" whatever its
    // case.
    b.AddMember("a");
    b.AddMember("bob");
    lists.AddList(a);
    lists.AddList(b);
    ASSERT_TRUE(lists.SaveLists());
    ASSERT_TRUE(fs::exists(ListDir("A") + "/LIST.CFG"));

    ASSERT_TRUE(lists.RenameList("a", "C"));
    // The entry inside B is renamed too; otherwise B would hold a name that no longer leads to a
    // list.
    EXPECT_EQ(Members(*lists.FindList("B")), "C bob");
    EXPECT_FALSE(fs::exists(ListDir("A")));
    EXPECT_TRUE(fs::exists(ListDir("C") + "/LIST.CFG"));
    EXPECT_FALSE(lists.RenameList("nothing", "D"));

    ASSERT_TRUE(lists.RemoveList("c"));
    // Removal also takes the entry out of B, and the directory goes at once, without another
    // SaveLists.
    EXPECT_EQ(Members(*lists.FindList("B")), "bob");
    EXPECT_FALSE(fs::exists(ListDir("C")));
    EXPECT_FALSE(lists.RemoveList("c"));
    EXPECT_TRUE(Contains(MainLog(), "Attempt to remove non existant list"));

    // Made a distribution list, a mailing list loses its directory.
    CUserList m;
    m.name = "M";
    m.SetType(ListType::Mailing);
    // SetType gave the new mailing list its default modifications; they must be gone again after
    // the change below.
    ASSERT_EQ(m.headers.Mods().size(), 4u);
    lists.AddList(m);
    ASSERT_TRUE(lists.SaveLists());
    // Called on the list inside the collection, this deletes the directory at once. No save
    // follows.
    lists.FindList("M")->SetType(ListType::Distribution);
    EXPECT_FALSE(fs::exists(ListDir("M")));
    EXPECT_TRUE(lists.FindList("M")->headers.Empty());
    EXPECT_TRUE(Contains(MainLog(), "Removing Mailing List Info for M"));
}

TEST_F(ListFilesTest, MembershipFollowsNestingTenDeepAndStopsOnLoops) {
    CUserListList lists;
    lists.AddBuiltIns();
    // L0 holds L1 ... L10 holds "deep"; Self holds itself and "ann".
    for (int i = 0; i <= 10; ++i) {
        CUserList l;
        l.name = "L" + std::to_string(i);
        l.SetType(ListType::Distribution);
        // L9 holds both L10 and "nine", and L10 holds "deep". Counting L0 itself, L9 is the tenth
        // list and L10 the eleventh, so the two names lie on either side of the limit.
        l.AddMember(i < 10 ? "L" + std::to_string(i + 1) : "deep");
        if (i == 9) l.AddMember("nine");
        lists.AddList(l);
    }
    CUserList self;
    self.name = "Self";
    self.SetType(ListType::Distribution);
    // The list contains itself in another case, so the search has to end on a loop it can
    // recognise only by ignoring case.
    self.AddMember("self");
    self.AddMember("Ann@Example.Org");
    lists.AddList(self);

    struct Case {
        const char* list;
        const char* address;
        bool member;
    } cases[] = {
        {"L0", "nine", true},          // ten lists down
        {"L0", "deep", false},         // eleven: past the limit
        {"L1", "deep", true},
        {"Self", "ann", true},         // a bare name is one of ours
        {"Self", "ann@example.org", true},
        {"Self", "ANN@other.net", false},
        {"Self", "nobody", false},     // and the loop ends
    };
    // The collection is passed along because an entry is just a name, and nested lists have to be
    // looked up in it.
    for (const Case& c : cases)
        EXPECT_EQ(lists.FindList(c.list)->IsMember(c.address, lists), c.member) << c.list << " " << c.address;

    // A bare name stands for an address in our own domain, on either side of the comparison. Case
    // is ignored in both the name and the domain.
    struct Match {
        const char* member;
        const char* address;
        bool same;
    } matches[] = {
        {"bob", "BOB", true},
        {"bob", "bob@example.org", true},    // a bare name is one of ours
        {"bob@example.org", "bob", true},
        {"bob@example.org", "Bob@EXAMPLE.org", true},
        {"bob@example.org", "bob@other.net", false},
        {"bob@other.net", "bob@other.net", true},
        {"bob@other.net", "bob@example.org", false},
    };
    for (const Match& m : matches) EXPECT_EQ(MemberMatches(m.member, m.address), m.same) << m.member;
}

TEST_F(ListFilesTest, BuiltInListsFollowTheUsersAndAreNeverWritten) {
    UserRecord hidden = User("hidden");
    hidden.Options = kUserNotInEveryone;
    UserRecord admin = User("boss");
    admin.Administrator = true;
    SetUsers({User("ann"), hidden, admin});
    CUserListList lists = Load();
    EXPECT_EQ(Members(*lists.FindList("Everyone")), "ann boss");
    EXPECT_EQ(Members(*lists.FindList("admins")), "boss");
    EXPECT_EQ(Members(*lists.FindList("No-one")), "");
    SetUsers({User("ann"), User("carl")});
    // The same collection gives new members without being loaded again: the built-in lists are
    // worked out from the current users when asked.
    EXPECT_EQ(Members(*lists.FindList("Everyone")), "ann carl");
    ASSERT_TRUE(lists.SaveLists());
    EXPECT_EQ(ReadBytes(Path("USERLIST.LST")), "");
}

// SaveLists in a child that is killed at a random moment: what is loaded
// afterwards is the old collection or the new one, never a mixture or none.
TEST_F(ListFilesTest, KillDuringSaveLeavesOldOrNewLists) {
    // Makes three lists of 200 members, "old0" to "old199" or the same with "new", so each member
    // tells which save it came from. Staff is a distribution list and lives in the shared file;
    // News and Team have directories, so both kinds of storage are hit by the kill.
    auto make = [](const std::string& member) {
        CUserListList lists;
        lists.AddBuiltIns();
        for (const char* n : {"News", "Team", "Staff"}) {
            CUserList l;
            l.name = n;
            l.SetType(std::string(n) == "Staff" ? ListType::Distribution : ListType::Mailing);
            for (int i = 0; i < 200; ++i) l.AddMember(member + std::to_string(i));
            lists.AddList(l);
        }
        return lists;
    };
    const CUserListList oldLists = make("old");
    // Both collections are built before the first fork, so the child has nothing to do but save.
    const CUserListList newLists = make("new");
    ASSERT_TRUE(oldLists.SaveLists());
    int sawOld = 0, sawNew = 0;
    // The wait runs from 200 to under 4200 microseconds and differs by round: 200 for round 0,
    // 1197 for round 1, 1185 for round 5. The kill thus falls at different points of the save.
    for (int round = 0; round < 40; ++round) {
        // Puts the old lists back, so that a round does not start from what the child before it
        // left.
        ASSERT_TRUE(oldLists.SaveLists());
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The endless loop keeps the child out of the test code below; it ends only by the
            // signal.
            for (;;) newLists.SaveLists();
        }
        ::usleep(static_cast<useconds_t>(200 + (round * 997) % 4000));
        ::kill(pid, SIGKILL);
        // Waiting makes sure the child is gone before the files are read, as kill only sends the
        // signal.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Loading also restores or drops temporary files, so this checks saving and recovery
        // together.
        CUserListList loaded = Load();
        for (const char* n : {"News", "Team", "Staff"}) {
            const CUserList* l = loaded.FindList(n);
            ASSERT_NE(l, nullptr) << n << " round " << round;
            const auto members = l->GetMembers();
            // The exact count catches a file that was cut short but still reads as a list.
            ASSERT_EQ(members.size(), 200u) << n << " round " << round;
            // Decided for each list from its first member, and the rest have to agree. One list
            // may already be new while another is still old.
            const bool isOld = members.front().name.rfind("old", 0) == 0;
            for (const ListMember& m : members) ASSERT_EQ(m.name.rfind(isOld ? "old" : "new", 0), 0u);
            (isOld ? sawOld : sawNew)++;
        }
    }
    // Which state turns up depends on timing, so neither count is required by itself.
    EXPECT_GT(sawOld + sawNew, 0);
}

}  // namespace
}  // namespace qelta
