// Pop3RulesSessionTest - download rules and retrieval requests in whole
// sessions: what each action does at the provider and in the mailboxes,
// and who may answer a "Retrieve Query".
#include <gtest/gtest.h>

#include "clients/UidlStore.h"
#include "unit/clients/Pop3ClientFixture.h"

namespace qelta::testing {
namespace {

class Pop3RulesSessionTest : public Pop3ClientFixture {
protected:
    void SetUp() override {
        Pop3ClientFixture::SetUp();
        Server().LeaveMailOnServer = 3;   // rules apply only when mail is left
    }
    std::string Notices(const std::string& user) const {
        std::string all;
        for (const std::string& m : Mailbox(user)) all += m;
        return all;
    }
    void Request(const std::string& line) {
        std::ofstream out(RetrievalRequestPath(0), std::ios::app | std::ios::binary);
        out << line << "\r\n";
    }
};

// Each action on a message to ann whose subject the rule names.
TEST_F(Pop3RulesSessionTest, EachActionAtTheProviderAndHere) {
    const struct {
        const char* rule;
        size_t ann, bob;       // messages in the mailboxes afterwards
        bool deleted;          // DELE sent
        const char* notice;    // subject of a notice to ann, or ""
    } cases[] = {
        {"<Fetch", 1, 0, false, ""},
        {"%Fetch and delete", 1, 0, true, ""},
        {">bob<Redirect", 0, 1, false, ""},
        {"~Ignore", 0, 0, false, ""},
        {"@Delete", 0, 0, true, ""},
        {"*Delete with notice", 1, 0, true, "AutoDeleted Mail"},
        {"?Ask", 1, 0, false, "Retrieve Query {0:uid-1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        ClearStore();
        ScriptedProvider p;
        Server().Pop3Port = p.Port();
        p.Add(Msg("ann@example.org", "ruled"));
        WriteBytes(Path("DLRULES.DAT"), std::string(c.rule) + "\r\nSubject: ruled\r\n");
        EXPECT_TRUE(Collect());
        EXPECT_EQ(Mailbox("ann").size(), c.ann);
        EXPECT_EQ(Mailbox("bob").size(), c.bob);
        EXPECT_EQ(p.Saw("DELE 1"), c.deleted);
        if (*c.notice) {
            EXPECT_TRUE(Contains(Notices("ann"), c.notice));
            EXPECT_TRUE(Contains(Notices("ann"), "Subject: ruled"));   // the header is shown
        }
        // A second session considers none of them again.
        p.ClearCommands();
        EXPECT_TRUE(Collect());
        EXPECT_FALSE(p.Saw("TOP 1 1"));
        EXPECT_FALSE(p.Saw("RETR 1"));
    }
}

TEST_F(Pop3RulesSessionTest, QueryGoesToDefaultUserWhenNoLocalRecipient) {
    provider_.Add(Msg("stranger@remote.example", "ruled"));
    WriteBytes(Path("DLRULES.DAT"), "?Ask\r\nSubject: ruled\r\n");
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(Contains(Notices("postmaster"), "Retrieve Query {0:uid-1}"));
    EXPECT_TRUE(Contains(Notices("postmaster"), "(Size: "));
}

TEST_F(Pop3RulesSessionTest, RequestsFetchOrDeleteForLocalUsersOnly) {
    provider_.Add(Msg("ann@example.org", "held"));
    provider_.Add(Msg("ann@example.org", "spam"));
    WriteBytes(Path("DLRULES.DAT"), "?Ask\r\nTo: ann\r\n");
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Mailbox("ann").size(), 2u);   // two queries
    Request("stranger@remote.example uid-1");               // not ours: ignored
    Request("***DELETE***stranger@remote.example uid-2");
    Request("stranger@remote.example uid-gone");            // no notice to a stranger
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Mailbox("ann").size(), 2u);
    EXPECT_EQ(provider_.Count(), 2u);
    EXPECT_TRUE(Contains(MainLog(), "Retrieval request from stranger@remote.example ignored"));

    Request("ann uid-1");
    Request("***DELETE***ann@example.org uid-2");
    Request("ann uid-gone");
    Request("a line without a space");
    provider_.ClearCommands();
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("RETR 1"));
    EXPECT_TRUE(provider_.Saw("DELE 2"));
    EXPECT_FALSE(provider_.Saw("RETR 2"));
    EXPECT_TRUE(Contains(Notices("ann"), "Subject: held"));
    EXPECT_TRUE(Contains(Notices("ann"), "Message Not Available"));
    EXPECT_TRUE(Contains(Notices("ann"), "Message ID 0:uid-gone wasn't available"));
    // The requests were used by a successful session: gone, not read again.
    EXPECT_FALSE(fs::exists(RetrievalRequestPath(0)));
    EXPECT_FALSE(fs::exists(RetrievalWorkPath(0)));
}

TEST_F(Pop3RulesSessionTest, LaterRequestLineWins) {
    provider_.Add(Msg("ann@example.org", "held"));
    WriteBytes(Path("DLRULES.DAT"), "?Ask\r\nTo: ann\r\n");
    EXPECT_TRUE(Collect());
    Request("ann uid-1");
    Request("***DELETE***ann uid-1");
    provider_.ClearCommands();
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("DELE 1"));
    EXPECT_FALSE(provider_.Saw("RETR 1"));
}

TEST_F(Pop3RulesSessionTest, RequestsOfAnUnfinishedSessionAreKept) {
    provider_.Add(Msg("ann@example.org", "held"));
    WriteBytes(Path("DLRULES.DAT"), "?Ask\r\nTo: ann\r\n");
    EXPECT_TRUE(Collect());
    Request("ann uid-1");
    provider_.refuse = "RETR";
    EXPECT_FALSE(Collect());
    // Taken to the work name; a request that arrives now goes to a new file.
    EXPECT_TRUE(fs::exists(RetrievalWorkPath(0)));
    Request("ann uid-other");
    provider_.refuse.clear();
    provider_.ClearCommands();
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("RETR 1"));
    EXPECT_TRUE(Contains(Notices("ann"), "Message ID 0:uid-other wasn't available"));
}

TEST_F(Pop3RulesSessionTest, SizeLimitWhenLeavingIsTheDefaultAskRule) {
    Server().MaxDownloadSize = 1;
    provider_.Add(Msg("ann@example.org", "large", std::string(3000, 'z')));
    provider_.Add(Msg("ann@example.org", "small"));
    WriteBytes(Path("DLRULES.DAT"), "<Large from here\r\nSubject: large\r\nSize: 2000\r\n");
    EXPECT_TRUE(Collect());   // the file's rule wins over the default one
    EXPECT_EQ(Mailbox("ann").size(), 2u);
    EXPECT_FALSE(Contains(Notices("ann"), "Retrieve Query"));
    provider_.Add(Msg("ann@example.org", "another big", std::string(3000, 'z')));
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(Contains(Notices("ann"), "Retrieve Query {0:uid-3}"));
    EXPECT_TRUE(Contains(Notices("ann"), "Default Size Rule"));
}

// TOP n 1 of a message whose first body line is longer than any header:
// read to its end by the listed size, not cut as an endless reply.
TEST_F(Pop3RulesSessionTest, LongFirstBodyLineUnderAHeaderRule) {
    const std::string line(5 * 1024 * 1024, 'q');
    provider_.Add(Msg("ann@example.org", "one long line", line));
    WriteBytes(Path("DLRULES.DAT"), "<By subject\r\nSubject: long\r\n");
    settings_.LogPop3Client = 0;
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("TOP 1 1"));
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "\r\n\r\n" + line + "\r\n"));
}

// With only the size rule no header is needed for the verdict; the notice
// still goes to the message's own addressees and shows its header, read
// with TOP n 0 first.
TEST_F(Pop3RulesSessionTest, SizeNoticeGoesToTheAddresseesWithTheHeader) {
    Server().MaxDownloadSize = 1;
    provider_.Add(Msg("bob@example.org", "big for bob", std::string(3000, 'z')));
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("TOP 1 0"));
    EXPECT_FALSE(provider_.Saw("RETR 1"));
    const std::string notice = Notices("bob");
    EXPECT_TRUE(Contains(notice, "Retrieve Query {0:uid-1}")) << notice;
    EXPECT_TRUE(Contains(notice, "Subject: big for bob")) << notice;
    EXPECT_TRUE(Contains(notice, "From: someone@remote.example")) << notice;
    EXPECT_FALSE(Contains(Notices("postmaster"), "Retrieve Query"));
}

}  // namespace
}  // namespace qelta::testing
