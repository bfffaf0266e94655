// DigestTest - digests built from kept posts on the fake clock: topics,
// sorting, the layout byte for byte, posts of today waiting, when a digest
// is due, and the failures that keep the posts for the next digest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "housekeeping/Digest.h"
#include "router/Rfc822Date.h"
#include "unit/housekeeping/ListFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::ListFixture;
using testing::Number;
using testing::ReadBytes;
using testing::WriteBytes;
namespace fs = std::filesystem;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

class DigestTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        SetUsers({"postmaster", "ann", "bob"});
        ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
            auto add = [&](const char* name, uint32_t flags, const char* member) {
                CUserList l;
                l.name = name;
                l.SetType(ListType::Mailing);
                l.Flags = flags;
                l.moderator = "postmaster";
                l.AddMember(member);
                return lists.AddList(l);
            };
            return add("News", 0x10B, "bob") && add("News_Digest", 0x003, "ann");
        }));
        dir_ = Path("HouseKeeper/MailList/News");
        fs::create_directories(dir_);
    }

    // A kept post; later names get later file times, as posts come in.
    void Keep(const std::string& name, const std::string& text, bool remoteLayout = false) {
        const std::string path = dir_ + "/" + name;
        if (remoteLayout) {
            std::string data(100, '\0');
            data.replace(0, 15, "ann@example.org");
            WriteBytes(path, data + "*RCPT TO:<News>\r\n!DATA\r\n" + text);
        } else {
            WriteBytes(path, Number(9) + text);
        }
        struct timespec t[2] = {{1600000000 + kept_, 0}, {1600000000 + kept_, 0}};
        ++kept_;
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    static std::string Post(const std::string& from, const std::string& subject, const std::string& body) {
        return "Received: from x\r\nFrom: " + from + "\r\nDate: Mon, 13 Nov 2023 09:00:00 +0000\r\nSubject: " +
               subject + "\r\n\r\n" + body;
    }
    bool Run() {
        auto lists = GetLists();
        return CreateDigest(*lists->FindList("News"), *lists->FindList("News_Digest"));
    }
    bool Due() {
        auto lists = GetLists();
        return IsDigestDue(*lists->FindList("News"), *lists);
    }
    std::vector<std::string> Kept() const {
        std::vector<std::string> out;
        for (const DirEntry& e : ListFiles(dir_, "Dig*.msg")) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    void SetLastDigest(int64_t ms) {
        WriteBytes(dir_ + "/LastDig.Dat", "");
        struct timespec t[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
        ::utimensat(AT_FDCWD, (dir_ + "/LastDig.Dat").c_str(), t, 0);
    }

    std::string dir_;
    int kept_ = 0;
};

TEST(DigestTopicTest, PrefixesAreStripped) {
    const std::pair<const char*, const char*> cases[] = {
        {" Re: Fw: Plans  ", "Plans"}, {"Re:Plans", "Plans"}, {"plans", "plans"},
        {"AW: RE: Budget 2024", "Budget 2024"}, {"Re", "Re"}, {"", ""}, {"Re:", ""},
    };
    for (const auto& [subject, topic] : cases) EXPECT_EQ(DigestTopic(subject), topic) << subject;
}

// Today on the fake clock is Tue 14 Nov 2023 (UTC); posts of the 13th go out.
TEST_F(DigestTest, PostsOfEarlierDaysMakeOneDigestByTopic) {
    Keep("Dig131.MSG", Post("ann@example.org", "Re: Plans", "Agreed.\r\n"));
    Keep("Dig132.MSG", Post("Bob <bob@example.org>", "plans", "Line one\r\n\r\n" + std::string(600, 'x') + "\r\n"),
         true);
    Keep("Dig133.MSG", Post("carl@far.org", "Budget", "Numbers.\r\n"));
    Keep("Dig134.MSG", "From: ann@example.org\r\n\r\nNo subject.\r\n");
    Keep("Dig141.MSG", Post("ann@example.org", "Today", "Waits.\r\n"));
    ASSERT_TRUE(Run());

    const std::string out = ReadBytes(dir_ + "/Digest1114.out");
    const std::string item = "\r\n-=-=-=-=-=-==-=-=-=-\r\n\r\n";
    const std::string rule = "----------------------------------------\r\n";
    const std::string expected =
        "From: News_Digest_owner@example.org\r\nTo: <News_Digest@example.org>\r\n"
        "Subject: News Digest for Tue 14 Nov, 2023\r\nDate: " + FormatRfc822Date() + "\r\n\r\n"
        "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
        "Topic: \r\n==\r\n"
        "Date: \r\nFrom: ann@example.org\r\n" + rule + "No subject.\r\n" + item +
        "Topic: Budget\r\n========\r\n"
        "Date: Mon, 13 Nov 2023 09:00:00 +0000\r\nFrom: carl@far.org\r\n" + rule + "Numbers.\r\n" + item +
        "Topic: Plans\r\n=======\r\n"
        "Date: Mon, 13 Nov 2023 09:00:00 +0000\r\nFrom: ann@example.org\r\n" + rule + "Agreed.\r\n" + item +
        "Date: Mon, 13 Nov 2023 09:00:00 +0000\r\nFrom: Bob <bob@example.org>\r\n" + rule +
        "Line one\r\n\r\n" + std::string(500, 'x') + "\r\n" + item;
    ASSERT_GT(out.size(), 4u);
    EXPECT_EQ(out.substr(4), expected);

    // The digest list's member got it, the main list's did not.
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    const std::string copy = Mailbox("ann")[0];
    EXPECT_TRUE(Contains(copy, "Subject: News Digest for Tue 14 Nov, 2023\r\n"));
    EXPECT_TRUE(Contains(copy, "Reply-To: News@example.org\r\n"));
    EXPECT_TRUE(Contains(copy, "Topic: Plans\r\n"));
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_TRUE(Mailbox("postmaster").empty());

    EXPECT_EQ(Kept(), std::vector<std::string>{"Dig141.MSG"});
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/LastDig.Dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, clock_.NowMs() / 1000);
}

TEST_F(DigestTest, NextDayTheWaitingPostGoesOut) {
    Keep("Dig131.MSG", Post("ann@example.org", "Plans", "First.\r\n"));
    Keep("Dig141.MSG", Post("ann@example.org", "Later", "Second.\r\n"));
    ASSERT_TRUE(Due());
    DigestProcessing();
    EXPECT_EQ(Kept(), std::vector<std::string>{"Dig141.MSG"});
    EXPECT_FALSE(Due());

    clock_.Advance(kDayMs);
    ASSERT_TRUE(Due());
    DigestProcessing();
    EXPECT_TRUE(Kept().empty());
    ASSERT_EQ(Mailbox("ann").size(), 2u);
    EXPECT_TRUE(Contains(Mailbox("ann")[1], "Topic: Later\r\n"));
    EXPECT_FALSE(Contains(Mailbox("ann")[1], "First."));
    EXPECT_TRUE(fs::exists(dir_ + "/Digest1115.out"));
    EXPECT_TRUE(fs::exists(dir_ + "/Digest1114.out"));

    // Nothing kept: no digest, LastDig.Dat stays as it was.
    clock_.Advance(kDayMs);
    DigestProcessing();
    EXPECT_EQ(Mailbox("ann").size(), 2u);
    EXPECT_TRUE(Contains(MainLog(), "Digest Empty - skipping"));
}

TEST_F(DigestTest, DigestsOlderThanTheKeepLengthAreRemoved) {
    // 28 days is the keep length: one of 29 days goes, one of 27 stays.
    WriteBytes(dir_ + "/Digest1016.out", "old");
    WriteBytes(dir_ + "/Digest1018.out", "recent");
    const int64_t now = clock_.NowMs() / 1000;
    struct timespec old[2] = {{now - 29 * 86400, 0}, {now - 29 * 86400, 0}};
    struct timespec recent[2] = {{now - 27 * 86400, 0}, {now - 27 * 86400, 0}};
    ::utimensat(AT_FDCWD, (dir_ + "/Digest1016.out").c_str(), old, 0);
    ::utimensat(AT_FDCWD, (dir_ + "/Digest1018.out").c_str(), recent, 0);
    Keep("Dig131.MSG", Post("ann@example.org", "Plans", "First.\r\n"));
    ASSERT_TRUE(Run());
    EXPECT_FALSE(fs::exists(dir_ + "/Digest1016.out"));
    EXPECT_TRUE(fs::exists(dir_ + "/Digest1018.out"));
    EXPECT_TRUE(fs::exists(dir_ + "/Digest1114.out"));
}

TEST_F(DigestTest, DueAfterTheFrequencyIn201Units) {
    // Midnight and five seconds, UTC, on 14 Nov 2023.
    const int64_t day1 = 1699920005000;
    struct Case {
        int frequency;
        int64_t last;   // -1: no LastDig.Dat
        int64_t now;
        bool due;
    };
    const Case cases[] = {
        {2, day1, day1 + kDayMs, false},
        {2, day1, day1 + 2 * kDayMs, true},
        {1, day1, day1 + kDayMs, true},
        {1, day1, day1 + 23 * kHourMs, false},
        {1, -1, day1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now - day1);
        ChangeLists([&](CUserListList& l) {
            l.FindList("News")->digestFrequency = c.frequency;
            return true;
        });
        fs::remove(dir_ + "/LastDig.Dat");
        if (c.last >= 0) SetLastDigest(c.last);
        clock_.SetNow(c.now);
        EXPECT_EQ(Due(), c.due);
    }
    // Without the digest bit or the digest list there is nothing to do.
    ChangeLists([&](CUserListList& l) {
        l.FindList("News")->Flags &= ~kListDigest;
        return true;
    });
    EXPECT_FALSE(Due());
}

TEST_F(DigestTest, FailuresKeepThePosts) {
    struct Case {
        const char* what;
        const char* blocked;   // under the base: a directory where the output goes, or a file for a mailbox
        bool directory;
        const char* log;
        bool alert;
    };
    const Case cases[] = {
        {"output file", "HouseKeeper/MailList/News/Digest1114.out", true, "Failed to create file", true},
        {"distribution", "ann", false, "could not be distributed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        Keep("Dig131.MSG", Post("ann@example.org", "Plans", "First.\r\n"));
        Keep("Dig132.MSG", Post("bob@example.org", "Budget", "Second.\r\n"));
        if (c.directory) fs::create_directories(Path(c.blocked));
        else WriteBytes(Path(c.blocked), "not a mailbox");
        EXPECT_FALSE(Run());
        EXPECT_EQ(Kept(), (std::vector<std::string>{"Dig131.MSG", "Dig132.MSG"}));
        EXPECT_FALSE(fs::exists(dir_ + "/LastDig.Dat"));
        EXPECT_TRUE(Contains(MainLog(), c.log)) << MainLog();
        std::string alerts;
        for (const std::string& m : Mailbox("postmaster")) alerts += m;
        EXPECT_EQ(Contains(alerts, "QELTA - Error creating Digest"), c.alert);
        EXPECT_EQ(Contains(alerts, "failed to create the digest for mailing list \"News\""), c.alert);
    }
}

TEST_F(DigestTest, UnreadablePostIsKeptAndLogged) {
    Keep("Dig131.MSG", Post("ann@example.org", "Plans", "First.\r\n"));
    // A post that cannot be opened.
    fs::create_directories(dir_ + "/Dig132.MSG");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Kept(), std::vector<std::string>{"Dig132.MSG"});
    EXPECT_TRUE(Contains(MainLog(), "Dig132.MSG of News could not be read - kept for the next digest"));
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "First."));
}

}  // namespace
}  // namespace qelta
