// ListDistributeTest - posts to mailing lists through the router: header
// rewriting, posting rules, password posting, moderation and approvals,
// one copy per person, failures that keep the post, digest copies.
#include <gtest/gtest.h>

#include "core/CFile.h"
#include "store/NamingBatch.h"
#include "unit/housekeeping/ListFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::ListFixture;
using testing::ReadBytes;
using testing::WriteBytes;
namespace fs = std::filesystem;

// The Received field is folded over three lines, one continued with a tab and one with spaces, so
// that a rewrite which drops only the first line of a field leaves "by b" behind and is noticed.
constexpr char kPost[] =
    "Received: from a\r\n\tby b\r\n  with c\r\nReturn-Receipt-To: ann@example.org\r\n"
    "From: ann@example.org\r\nTo: News@example.org\r\nSubject: Hello world\r\n\r\nBody line\r\n";

// MakeList publishes a list and Post sends a message to it the way the SMTP server would. The
// tests then read mailboxes, the queue and the main log to see who got what. Reply turns an
// approval request back into a message that can be posted again.
class ListDistributeTest : public ListFixture {
protected:
    // The base class sets up first, then the users are replaced. "carl" and "mod" have mailboxes
    // but are not among MakeList's default members, so they can stand for a local non-member and
    // for the moderator.
    void SetUp() override {
        ListFixture::SetUp();
        SetUsers({"postmaster", "ann", "bob", "carl", "mod"});
    }

    // A mailing list "News" moderated by "mod", members ann and bob.
    void MakeList(uint32_t flags, std::vector<std::string> members = {"ann", "bob"},
                  const char* name = "News") {
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on without its
        // list and fails at its later checks.
        ASSERT_TRUE(ChangeLists([&](CUserListList& lists) {
            CUserList l;
            l.name = name;
            l.SetType(ListType::Mailing);
            // Set after SetType, so the list carries exactly the bits the test passed in.
            l.Flags = flags;
            l.moderator = "mod";
            l.password = "Secret";
            for (const std::string& m : members) l.AddMember(m);
            return lists.AddList(l);
        }));
    }
    // What the SMTP server does with a message from sender to names.
    bool Post(const std::string& sender, const std::vector<std::string>& names,
              const std::string& text, const std::string& subject) {
        const std::string path = RemoteFile(sender, names, text);
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        // The batch has to exist before routing starts, because the copies written meanwhile are
        // held under it until Name or Discard decides about them together.
        NamingBatch batch;
        bool ok = RouteSmtpMessage(file, names, sender, subject, nullptr);
        // The comma expression discards the batch and yields false. Post is therefore true only if
        // routing succeeded and the copies also got their names.
        ok = ok ? batch.Name() : (batch.Discard(), false);
        file.Close();
        return ok;
    }
    // Empties a mailbox (the directory stays, as the store knows it).
    void Clear(const std::string& user) {
        for (const std::string& f : Files(user, "I*.TMP")) fs::remove(f);
    }
    // The expectation records a wrong count, but the empty string returned for an empty mailbox
    // lets the caller's checks fail normally instead of indexing past the end.
    std::string Only(const std::string& user) {
        const auto box = Mailbox(user);
        EXPECT_EQ(box.size(), 1u) << user;
        return box.empty() ? std::string() : box[0];
    }
    // The moderator's reply as a mail program writes it: the request's body
    // quoted with "> " (an empty line as ">"), wrapped at 72 columns.
    std::string Reply(const std::string& request, bool withDashes = true, size_t keepLines = 10000) {
        // The body starts after the first empty line, and the 4 skips its two line ends. The
        // request must have such a line.
        std::string body = request.substr(request.find("\r\n\r\n") + 4);
        std::string out = "From: mod@example.org\r\nSubject: Re: Message post to moderated list {Mod:News}\r\n\r\n"
                          "Approved.\r\n\r\nOn Tuesday the list wrote:\r\n";
        size_t n = 0;
        std::string_view rest = body;
        while (!rest.empty() && n < keepLines) {
            size_t end = rest.find('\n');
            std::string line(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The request's text may end its lines with a bare LF and the post inside it with
            // CRLF. Both are reduced to the plain line here, and CRLF is put back on output.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The skipped separator does not count towards keepLines, as the loop continues before
            // n is raised.
            if (!withDashes && line.find("--------") != std::string::npos) continue;
            std::string quoted = line.empty() ? ">" : "> " + line;
            // The search takes the last space at or before index 72, so a piece has at most 72
            // characters. The 82-character line of the moderation test becomes 84 with "> ", is
            // cut at the space at index 72, and leaves "quoting it." on a line without a quote
            // mark.
            while (quoted.size() > 72) {
                size_t cut = quoted.rfind(' ', 72);
                // A cut at index 1 would be the space of the "> " mark itself. A word too long to
                // wrap therefore stays on one line.
                if (cut == std::string::npos || cut <= 2) break;
                out += quoted.substr(0, cut) + "\r\n";
                quoted = quoted.substr(cut + 1);
            }
            out += quoted + "\r\n";
            // Counts lines of the request, not the pieces they were wrapped into, so keepLines
            // means the same however long the lines are.
            ++n;
        }
        return out + "\r\n-- \r\nThe moderator\r\n";
    }
};

// The flags differ from the next test's 0x00B only in 0x400, the bit that adds the List- fields.
TEST_F(ListDistributeTest, MembersGetTheRewrittenPostWithSignature) {
    MakeList(0x40B);
    fs::create_directories(Path("HouseKeeper/MailList/News"));
    // The signature is taken from the list's own directory, under this fixed name, and has to be
    // there before the post is routed.
    WriteBytes(Path("HouseKeeper/MailList/News/SIGNATURE.MSG"), "--\r\nThe News list\r\n");
    // The subject is passed as it stands after the colon, with its leading space. ann is both
    // poster and member and gets a copy like bob.
    ASSERT_TRUE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    for (const char* user : {"ann", "bob"}) {
        const std::string copy = Only(user);
        EXPECT_FALSE(Contains(copy, "Received:")) << user;
        EXPECT_FALSE(Contains(copy, "by b")) << user;
        EXPECT_FALSE(Contains(copy, "Return-Receipt-To")) << user;
        // One long string, so the order counts too: the added fields come last in the header,
        // directly before the empty line, and the signature follows the body with nothing in
        // between.
        EXPECT_TRUE(Contains(copy, "Sender: News_owner@example.org\r\nReply-To: News@example.org\r\n"
                                   "List-Id: <News.example.org>\r\nList-Post: <mailto:News@example.org>\r\n"
                                   "List-Unsubscribe: <mailto:ListServer@example.org?subject=unsubscribe"
                                   "&body=UNSubscribe%20News>\r\n\r\nBody line\r\n--\r\nThe News list\r\n"))
            << copy;
    }
    // The moderator is not a member and this list is not moderated, so nothing is sent to him.
    EXPECT_TRUE(Mailbox("mod").empty());
    EXPECT_TRUE(Contains(MainLog(), "Distribute to Mailing List \"News\""));
}

TEST_F(ListDistributeTest, ListsWithoutTheHeaderBitKeepTheirOldHeader) {
    MakeList(0x00B);
    ASSERT_TRUE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    const std::string copy = Only("bob");
    EXPECT_FALSE(Contains(copy, "List-"));
    // Reply-To has to be the last header line here, which also shows that nothing was added after
    // it.
    EXPECT_TRUE(Contains(copy, "Reply-To: News@example.org\r\n\r\nBody line\r\n"));
}

// Comparing the rows gives the bits: 0x08 lets members post, 0x10 lets others post too, 0x20 asks
// for the password, and 0x40 keeps the moderator from being told of a refused post. The moderator
// and the owner address may post without being members, but only in our own domain.
TEST_F(ListDistributeTest, PostingRulesDecideWhoMayPost) {
    struct Case {
        const char* what;
        uint32_t flags;
        const char* sender;
        const char* subject;
        bool distributed;
        bool notice;          // the moderator is told of a bad post
        // Has two spaces after the colon because the subject keeps its own leading space. The
        // password matches in either case and is cut out with its brackets, so " Two <secret>
        // words" leaves both spaces around it: "Two  words".
        const char* header;   // the Subject line members get
    } cases[] = {
        {"member", 0x00B, "ann@example.org", " Hi", true, false, "Subject:  Hi"},
        {"non-member", 0x00B, "carl@example.org", " Hi", false, true, ""},
        {"outsider", 0x00B, "x@other.net", " Hi", false, true, ""},
        {"silently", 0x04B, "carl@example.org", " Hi", false, false, ""},
        {"anyone", 0x01B, "carl@example.org", " Hi", true, false, "Subject:  Hi"},
        {"members may not", 0x003, "ann@example.org", " Hi", false, true, ""},
        {"password", 0x028, "ann@example.org", " Two <secret> words", true, false, "Subject:  Two  words"},
        {"no password", 0x028, "ann@example.org", " Two words", false, true, ""},
        {"password, not member", 0x028, "carl@example.org", " Two <Secret> words", false, true, ""},
        {"moderator", 0x00B, "mod@example.org", " Hi", true, false, "Subject:  Hi"},
        {"owner", 0x00B, "News_owner@example.org", " Hi", true, false, "Subject:  Hi"},
        {"remote moderator", 0x00B, "mod@other.net", " Hi", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the lists of the row before, so that "News" is made anew with this row's flags.
        PublishLists(nullptr);
        MakeList(c.flags);
        for (const char* u : {"ann", "bob", "mod"}) Clear(u);
        const std::string text = std::string("From: ") + c.sender + "\r\nSubject:" + c.subject + "\r\n\r\nText\r\n";
        // True for refused posts as well: a refusal settles the message, and the sending side must
        // not keep it for another try.
        ASSERT_TRUE(Post(c.sender, {"News"}, text, c.subject));
        EXPECT_EQ(Mailbox("bob").size(), c.distributed ? 1u : 0u);
        if (c.distributed) {
            EXPECT_TRUE(Contains(Only("bob"), std::string(c.header) + "\r\n"));
        }
        const auto mod = Mailbox("mod");
        // Looks at the subject rather than at the count alone, so that some other message to the
        // moderator is not taken for the notice.
        const bool notice = !mod.empty() && Contains(mod[0], "Subject: Bad Mailing List Message Post");
        EXPECT_EQ(notice, c.notice);
        if (notice) {
            EXPECT_TRUE(Contains(mod[0], "posted to mailing list \"News\" by someone not authorised"));
        }
    }
    // The log is not emptied between rows, so any of carl's refused posts can supply this line.
    EXPECT_TRUE(Contains(MainLog(), "Bad Mailing List Post to News from carl@example.org ignored"));
}

// Bit 0x04 holds the post back. It travels to the moderator inside a request, comes back quoted in
// his reply, and is rebuilt from the quotation for the members.
TEST_F(ListDistributeTest, ModeratedPostWaitsForTheModeratorsReply) {
    MakeList(0x40F);
    ASSERT_TRUE(Post("ann@example.org", {"News"},
                     "From: ann@example.org\r\nSubject: Long news\r\n\r\n"
                     "This line of the post is long enough that a mail program wraps it when quoting it.\r\n"
                     "\r\nSecond paragraph.\r\n",
                     " Long news"));
    EXPECT_TRUE(Mailbox("bob").empty());
    const std::string request = Only("mod");
    EXPECT_TRUE(Contains(request, "From: News@example.org\r\n"));
    // The {Mod:News} tag names the list and survives the "Re:" of a reply, so the answer can still
    // be told from an ordinary post.
    EXPECT_TRUE(Contains(request, "Subject: Message post to moderated list {Mod:News}\r\n"));
    EXPECT_TRUE(Contains(request, "Mailing List: News\nMessage Originator: ann@example.org\nOriginal Subject:  Long news"));

    // Emptied so that the check at the end shows the approval itself sent the moderator nothing.
    Clear("mod");
    ASSERT_TRUE(Post("mod@example.org", {"News"}, Reply(request), " Re: Message post to moderated list {Mod:News}"));
    const std::string copy = Only("bob");
    // The members see the original subject, not the "Re:" line of the approval.
    EXPECT_TRUE(Contains(copy, "Subject:  Long news\r\n")) << copy;
    // The line that Reply wrapped after "when" has to be one line again, and the quoted empty line
    // must still part the paragraphs.
    EXPECT_TRUE(Contains(copy, "\r\n\r\nThis line of the post is long enough that a mail program wraps it when "
                               "quoting it.\r\n\r\nSecond paragraph.\r\n"))
        << copy;
    // Neither the moderator's signature below the quotation nor his words above it belong to the
    // post.
    EXPECT_FALSE(Contains(copy, "The moderator"));
    EXPECT_FALSE(Contains(copy, "Approved."));
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Mailbox("mod").empty());
}

TEST_F(ListDistributeTest, RepliesThatAreNoApprovalOrCutOff) {
    MakeList(0x00F);
    // Two extra header fields make the header long enough for a quotation to break off in the
    // middle of it.
    ASSERT_TRUE(Post("ann@example.org", {"News"}, "From: ann@example.org\r\nSubject: Topic\r\nX-A: 1\r\nX-B: 2\r\n\r\nBody\r\n", " Topic"));
    const std::string request = Only("mod");
    Clear("mod");

    // Without the separator the reply is the moderator's own post.
    ASSERT_TRUE(Post("mod@example.org", {"News"}, Reply(request, false), " Re: {Mod:News}"));
    // His own post goes out at once although the list is moderated, with the words that an
    // approval would have stripped.
    EXPECT_TRUE(Contains(Only("bob"), "Approved."));
    Clear("bob");

    // Quoted only up to the middle of the post's header: nothing goes out,
    // and the moderator is told.
    const size_t headerLines = 6;   // the request text, the separator and two header lines
    ASSERT_TRUE(Post("mod@example.org", {"News"}, Reply(request, true, headerLines), " Re: {Mod:News}"));
    EXPECT_TRUE(Mailbox("bob").empty());
    // There is exactly one message because the moderator is no member: his own post above left
    // nothing in his mailbox.
    EXPECT_TRUE(Contains(Only("mod"), "Subject: Mailing list approval not used"));
}

TEST_F(ListDistributeTest, EveryPersonGetsOneCopy) {
    // News contains itself, and Team below does too, so expansion has to end on loops. bob can be
    // reached in three ways: directly, through News and through Team.
    MakeList(0x00B, {"ann", "bob", "News", "Team"});
    ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
        CUserList team;
        team.name = "Team";
        team.SetType(ListType::Distribution);
        team.AddMember("bob");
        team.AddMember("carl");
        team.AddMember("Team");
        return lists.AddList(team);
    }));
    // To the list, and to one of its members directly.
    ASSERT_TRUE(Post("ann@example.org", {"News", "bob", "Team"}, kPost, " Hello world"));
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_EQ(Mailbox("carl").size(), 1u);
    // bob's copy is the one sent to him, not the list's.
    EXPECT_TRUE(Contains(Only("bob"), "Received: from a"));
    // ann is reached only through the list, so her copy has the rewritten header without Received.
    EXPECT_FALSE(Contains(Only("ann"), "Received: from a"));
}

TEST_F(ListDistributeTest, AFailedCopyKeepsThePostForARetry) {
    MakeList(0x00B, {"ann", "bob"});
    // A plain file where bob's mailbox directory belongs makes his copy fail while ann's could be
    // written.
    WriteBytes(Path("bob"), "not a mailbox");
    EXPECT_FALSE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    // Inside the SMTP server's batch, no member got a copy: a retry doubles nothing.
    EXPECT_TRUE(Mailbox("ann").empty());
    EXPECT_TRUE(Contains(MainLog(), "Distribution to mailing list \"News\" incomplete"));
    // With the obstacle gone, the same post is sent again. One message each shows that the failed
    // attempt left nothing behind.
    fs::remove(Path("bob"));
    EXPECT_TRUE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_EQ(Mailbox("bob").size(), 1u);
}

TEST_F(ListDistributeTest, DigestKeepsACopyAndStatusMessagesGoToTheModerator) {
    // Bit 0x100 is the digest bit; the rest is the usual 0x00B, so members still get every post at
    // once.
    MakeList(0x10B);
    ASSERT_TRUE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    ASSERT_TRUE(Post("ann@example.org", {"News"}, kPost, " Hello world"));
    const std::string dir = Path("HouseKeeper/MailList/News/");
    // The fake clock's day is the 14th.
    EXPECT_TRUE(Contains(ReadBytes(dir + "Dig141.MSG"), "Received: from a"));
    EXPECT_TRUE(fs::exists(dir + "Dig142.MSG"));
    EXPECT_TRUE(Contains(MainLog(), "Kept digest message News - 2"));

    // A status text addressed to the list must not reach the members, or every fault would be
    // mailed to all of them.
    Router status("News", "Mailer_Daemon", true);
    ASSERT_TRUE(status.DeliverText("Status", "All is well"));
    const std::string note = Only("mod");
    EXPECT_TRUE(Contains(note, "A status message has been sent to mailing list \"News\".\n"
                               "It has been forwarded to you instead.\n-------------------\nAll is well"));
    // Two copies from the two posts, and no third from the status message.
    EXPECT_EQ(Mailbox("bob").size(), 2u);
}

// Each row runs one modification over one small header. %l on "Sales_Digest" gives the address of
// "Sales", %% gives a percent sign, an unknown %q leaves just the letter, and an entry without a
// colon removes the field. Field names match in any case, and continuation lines go with their
// field.
TEST_F(ListDistributeTest, HeaderModificationsRewriteTheHeader) {
    struct Case {
        const char* mod;
        const char* list;
        const char* in;
        const char* out;
    } cases[] = {
        {"Reply-To: %l", "Sales_Digest", "Reply-To: x\r\n", "Reply-To: Sales@example.org\r\n"},
        {"X-From: %O 100%% %q", "News", "", "X-From: ann@example.org 100% q\r\n"},
        {"X-Owner: %M", "News", "x-owner: old\r\n continued\r\n", "X-Owner: News_owner@example.org\r\n"},
        {"received", "News", "Received: a\r\n\tb\r\n c\r\nKeep: me\r\n", "Keep: me\r\n"},
        {"Subject: [News] %o", "News", "Subject: x\r\n", "Subject: [News] ann@example.org\r\n"},
    };
    for (const Case& c : cases) {
        CUserList list;
        list.name = c.list;
        // Set directly, because SetType would fill in default modifications beside the one under
        // test.
        list.type = ListType::Mailing;
        list.headers.Add(c.mod);
        // The working copy points back to its list for the % values, so the list has to outlive
        // it. Reset readies it for a new message.
        CHeaderMods mods = list.headers;
        mods.m_pUserList = &list;
        mods.Reset();
        std::string out;
        std::string_view in = c.in;
        while (!in.empty()) {
            const size_t end = in.find("\r\n");
            mods.ProcessLine(in.substr(0, end), out, "ann", "");
            // Skips the CRLF; each non-empty input in the table ends with one.
            in.remove_prefix(end + 2);
        }
        // The empty line ends the header. A field that had nothing to replace has to be out by
        // then, as in the X-From row, whose input is empty.
        mods.ProcessLine("", out, "ann", "");
        // After the empty line, even text that looks like a field passes unchanged.
        mods.ProcessLine("body: not a header", out, "ann", "");
        EXPECT_EQ(out, std::string(c.out) + "\r\nbody: not a header\r\n") << c.mod;
    }
}

TEST_F(ListDistributeTest, MailFromTheProviderNeedsInternetAccessAndRemoteMembersAreQueued) {
    // Flags 0x01B let anyone post, so only the list's internetAccess can stop this outside sender.
    MakeList(0x01B, {"ann", "carl@other.net"});
    const std::string path = LocalFile("From: x@other.net\r\nTo: News@example.org\r\nSubject: In\r\n\r\nHi\r\n");
    const auto incoming = [&] {
        // A new router for each run, so the recipients do not add up when the same file is
        // delivered twice.
        Router router;
        router.SetSender("x@other.net");
        router.AddRecipient("News@example.org", true, false, kKindHeader, 0, true, false);
        return Deliver(router, path, QueueFileType::Local);
    };
    incoming();
    EXPECT_TRUE(Mailbox("ann").empty());
    ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
        lists.FindList("News")->internetAccess = true;
        return true;
    }));
    EXPECT_TRUE(incoming());
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    const auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    // The length is given so that the NUL counts: 15 characters of address and the terminator. The
    // remote copy leaves with the moderator as its sender, not the person who posted.
    EXPECT_EQ(queue[0].substr(0, 16), std::string("mod@example.org\0", 16));
    EXPECT_TRUE(Contains(queue[0], "*RCPT TO:<carl@other.net>\r\n"));
    EXPECT_TRUE(Contains(queue[0], "Reply-To: News@example.org\r\n"));
}

TEST_F(ListDistributeTest, OwnerAddressAndBuiltInListsReachTheirPeople) {
    MakeList(0x00B, {"ann"});
    UserRecord boss = User("boss");
    boss.Administrator = true;
    UserRecord hidden = User("hidden");
    hidden.Options = kUserNotInEveryone;
    // Replaces the whole set of users, so Everyone holds four names: "hidden" is kept out by its
    // option, and bob and carl no longer exist.
    SetUsers({User("postmaster"), User("ann"), User("mod"), boss, hidden});
    struct Case {
        const char* to;
        std::vector<std::string> get;   // each gets exactly one copy
    } cases[] = {
        {"News_owner", {"mod"}},
        {"NEWS_OWNER@example.org", {"mod"}},
        {"Everyone", {"postmaster", "ann", "mod", "boss"}},
        {"Admins", {"boss"}},
        {"No-one", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        for (const char* u : {"postmaster", "ann", "mod", "boss", "hidden"}) Clear(u);
        // Also true for "No-one": a list without members is a finished delivery, not a failure.
        ASSERT_TRUE(Post("ann@example.org", {c.to}, "Subject: x\r\n\r\ny\r\n", " x"));
        for (const char* u : {"postmaster", "ann", "mod", "boss", "hidden"}) {
            const bool wanted = std::find(c.get.begin(), c.get.end(), u) != c.get.end();
            EXPECT_EQ(Mailbox(u).size(), wanted ? 1u : 0u) << u;
        }
    }
}

TEST_F(ListDistributeTest, AListWithoutModeratorSendsItsNoticesToTheErrorRecipient) {
    MakeList(0x00F);
    ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
        // Cleared afterwards because MakeList always names "mod".
        lists.FindList("News")->moderator.clear();
        return true;
    }));
    // carl is no member and causes the notice of a bad post; ann is one and causes the approval
    // request. Both need someone to read them.
    ASSERT_TRUE(Post("carl@example.org", {"News"}, "Subject: x\r\n\r\ny\r\n", " x"));
    ASSERT_TRUE(Post("ann@example.org", {"News"}, "Subject: x\r\n\r\ny\r\n", " x"));
    const auto box = Mailbox("postmaster");
    ASSERT_EQ(box.size(), 2u);
    // The two texts are joined so that the order of the files in the mailbox does not matter.
    EXPECT_TRUE(Contains(box[0] + box[1], "Subject: Bad Mailing List Message Post"));
    EXPECT_TRUE(Contains(box[0] + box[1], "Subject: Message post to moderated list {Mod:News}"));
}

TEST_F(ListDistributeTest, LongLinesOfThePostArePassedOnWhole) {
    MakeList(0x00B);
    const std::string longLine(20000, 'q');
    // 20000 characters without a break, followed by a short line, so both a split and a lost line
    // end would show.
    ASSERT_TRUE(Post("ann@example.org", {"News"}, "Subject: x\r\n\r\n" + longLine + "\r\nend\r\n", " x"));
    EXPECT_TRUE(Contains(Only("bob"), "\r\n\r\n" + longLine + "\r\nend\r\n"));
}

TEST_F(ListDistributeTest, SuspendedMembersGetNothing) {
    MakeList(0x00B, {"ann", "bob"});
    // Both ways to suspend are covered: carl is added as suspended, while bob's bare entry in News
    // is suspended later through his full address.
    ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
        CUserList staff;
        staff.name = "Staff";
        staff.SetType(ListType::Distribution);
        staff.AddMember("carl", true);
        staff.AddMember("mod");
        lists.AddList(staff);
        return lists.FindList("News")->SetSuspended("bob@example.org", true);
    }));
    ASSERT_TRUE(Post("ann@example.org", {"News", "Staff"}, "Subject: x\r\n\r\ny\r\n", " x"));
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_EQ(Mailbox("mod").size(), 1u);
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_TRUE(Mailbox("carl").empty());
}

}  // namespace
}  // namespace qelta
