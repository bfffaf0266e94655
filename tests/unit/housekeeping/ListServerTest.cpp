// ListServerTest - messages to the ListServer through the router and the
// housekeeper's step: the response, the moderator's notices, the lists'
// members afterwards, confirmations of outside requesters, a busy
// ConfigLock, robots and messages without an originator.
#include <gtest/gtest.h>

#include "core/CFile.h"
#include "core/Locks.h"
#include "housekeeping/ListServer.h"
#include "store/NamingBatch.h"
#include "unit/housekeeping/ConfigLockHolder.h"
#include "unit/housekeeping/ListFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::ListFixture;
using testing::ReadBytes;
namespace fs = std::filesystem;

// Splits at CRLF and keeps empty lines in between, but a CRLF at the very end adds no empty last
// entry: "a\r\n\r\nb\r\n" gives "a", "" and "b". The exact line counts in the tests below depend
// on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // Text after the last CRLF still counts as a line. Taking the end of the text here puts
        // start past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The message must hold a blank line, since the result of find is used unchecked. The first one
// ends the header, so blank lines inside the body stay in the result.
std::string Body(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

// A field of a mailbox file's header (after its 4-byte number).
std::string HeaderValue(const std::string& message, const std::string& field) {
    // The 4 bytes skipped at the front are taken off the length again, because find counts from
    // the start of the message. The match is case-sensitive and includes the colon, so "Reply"
    // does not match "Reply-To". The value starts after the colon and one space, and the first
    // matching line wins.
    for (const std::string& l : Lines(message.substr(4, message.find("\r\n\r\n") - 4)))
        if (l.compare(0, field.size() + 1, field + ":") == 0) return l.substr(field.size() + 2);
    // An absent field and an empty one look the same to the caller.
    return std::string();
}

// Each part is found in text after the one before it.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = text.find(p, at);
        EXPECT_NE(found, std::string::npos) << p << "\n" << text;
        // A missing part is reported but leaves the position alone, so the remaining parts are
        // still checked and one failure does not cause others.
        if (found != std::string::npos) at = found;
    }
}

// Runs the whole path of a ListServer message. Send routes a message into an LS*.TMP file in
// HouseKeeper, Step hands that file to ListServerStep, and the tests then read the mailboxes, the
// outgoing queue and the members of the lists. Ask joins these steps for a local user who expects
// one response.
class ListServerTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        SetUsers({"postmaster", "ann", "bob", "carl"});
        // Starts from a copy of the installed hooks, so the list hooks that ListFixture::SetUp put
        // there survive when the ListServer hook is added.
        RouterHooks hooks = *GetRouterHooks();
        hooks.listServerMessage = ListServerMessage;
        SetRouterHooks(hooks);
        // Shortens the wait for the ConfigLock so that the busy-lock test gives up quickly. The
        // value lives outside the fixture, which is why TearDown puts 1000 back.
        SetListServerConfigWaitForTesting(200);
        ASSERT_TRUE(ChangeLists([](CUserListList& lists) {
            auto add = [&](const char* name, uint32_t flags, const char* comment,
                           std::vector<std::string> members) {
                CUserList l;
                l.name = name;
                l.SetType(ListType::Mailing);
                l.Flags = flags;
                l.comment = comment;
                l.moderator = "postmaster";
                l.password = "Sesame";
                for (const std::string& m : members) l.AddMember(m);
                lists.AddList(l);
            };
            // The tests rely on how these lists differ. A subscription to Closed only asks the
            // moderator, Secret is left out of the answer to "lists" and sends no notice, Mods can
            // be moderated by mail, and News refuses that although it has the same moderator and
            // password.
            add("Closed", 0x00A, "Ask first", {});
            add("Secret", 0x081, "Hidden", {});
            add("Mods", 0x20B, "Moderated by mail", {"ann", "bob"});
            add("News", 0x00B, "Office news", {"ann"});
            // A list of another type, which the ListServer must treat as unknown: "sub Staff" is
            // answered with "Unrecognised Mailing List" and its one member stays as it is.
            CUserList staff;
            staff.name = "Staff";
            staff.SetType(ListType::Distribution);
            staff.AddMember("carl");
            return lists.AddList(staff);
        }));
    }
    void TearDown() override {
        SetListServerConfigWaitForTesting(1000);
        ListFixture::TearDown();
    }

    // A message from `sender` (envelope) with `head` lines, through the SMTP path.
    void Send(const std::string& sender, const std::string& head, const std::string& body,
              const std::string& subject = "x") {
        // The caller's head lines must each end in CRLF, because the Subject line is joined
        // straight on to them. The blank line that ends the header is added here.
        const std::string path =
            RemoteFile(sender, {"ListServer"}, head + "Subject: " + subject + "\r\n\r\n" + body);
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        // The batch exists before the message is routed and is named afterwards; only then do the
        // tests look for the LS*.TMP file. A failed ASSERT here ends Send but not the calling
        // test, which then fails in Step for want of a file.
        NamingBatch batch;
        ASSERT_TRUE(RouteSmtpMessage(file, {"ListServer"}, sender, subject, nullptr));
        ASSERT_TRUE(batch.Name());
        file.Close();
    }
    std::vector<std::string> LsFiles() const { return Files("HouseKeeper", "LS*.TMP"); }
    // Expects exactly one waiting file. After Later or Failed the file is still there, so calling
    // Step again repeats the same message. With no file it returns Failed instead of reading an
    // empty vector.
    QueueResult Step() {
        const auto files = LsFiles();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? QueueResult::Failed : ListServerStep(files[0]);
    }
    // Sends from a local user and returns the body of the response it gets.
    std::string Ask(const std::string& user, const std::string& body) {
        // The mailbox may already hold mail, so only the growth is checked. The user must gain
        // exactly one message: a command that also sent this user a notice would fail the count,
        // which matters when postmaster, the moderator, is the one asking.
        const size_t before = Mailbox(user).size();
        Send(user + "@example.org", "From: " + user + "@example.org\r\n", body);
        EXPECT_EQ(Step(), QueueResult::Done);
        const auto box = Mailbox(user);
        EXPECT_EQ(box.size(), before + 1) << user;
        // Leaves before box.back() is used, as the box may be empty after the failed expectation.
        if (box.size() != before + 1) return std::string();
        EXPECT_EQ(HeaderValue(box.back(), "Subject"), "ListServer Response");
        return Body(box.back());
    }
    // Names come in stored order, and the tests compare that order too, so a new member is
    // expected at the end. The list must exist, since the result of FindList is used unchecked.
    std::vector<std::string> Members(const char* list) {
        std::vector<std::string> out;
        auto lists = GetLists();
        for (const ListMember& m : lists->FindList(list)->StoredMembers()) out.push_back(m.name);
        return out;
    }
    // Subjects of the notices the moderator got.
    std::vector<std::string> Notices() {
        // Takes in everything in the moderator's mailbox, not just notices, so a response to a
        // command sent by postmaster would be listed as well.
        std::vector<std::string> out;
        for (const std::string& m : Mailbox("postmaster")) out.push_back(HeaderValue(m, "Subject"));
        return out;
    }
    std::vector<std::string> Queued() { return Queue(); }
    // A new base directory and lists for the next case of a table.
    void Fresh() {
        // Runs the fixture's own TearDown and SetUp in the middle of a test. The calls stay
        // paired, because the framework's final TearDown matches the last SetUp made here. Loops
        // skip it for their first case, for which the framework has just run SetUp.
        TearDown();
        SetUp();
    }
};

// Two commands in one message share one response, and the blank line between them gets no
// "Processing" entry of its own.
TEST_F(ListServerTest, SubscribeAndListsAreAnsweredInOneResponse) {
    const std::vector<std::string> lines = Lines(Ask("bob", "subscribe news\r\n\r\nlists\r\n"));
    // The "unsubscribe" hint repeats the name as the user typed it, "news", while the listing
    // shows the stored name. Names and comments are padded to a fixed width, so the trailing
    // spaces are part of the match. Secret and Staff must not appear.
    std::vector<std::string> expected = {
        "Processing \"subscribe news\"",
        "",
        "Subscription succeeded",
        "",
        "To remove yourself from this list, send a message to",
        "ListServer@example.org containing the single line",
        "unsubscribe news",
        "",
        "",
        "-----------------------",
        "Processing \"lists\"",
        "",
        "List of available mailing lists follows:",
        "Closed               - Ask first                                         ",
        "               (S,P)",
        "Mods                 - Moderated by mail                                 ",
        "               (P)",
        "News                 - Office news                                       ",
        "               (P)",
        "",
        "Code Key - S = Subscriptions are moderated",
        "           P = Member Posts are allowed",
        "           M = Posts are Moderated",
        "           W = Posts must be Password Authenticated",
        "",
    };
    // The one extra line is the closing one. Its end is not fixed here, so only its beginning is
    // compared below.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_EQ(lines.back().rfind("ListServer Commands Completed - ", 0), 0u) << lines.back();
    EXPECT_EQ(Members("News"), (std::vector<std::string>{"ann", "bob"}));
    ASSERT_EQ(Notices(), std::vector<std::string>{"Subscription to \"News\""});
    const std::string notice = Mailbox("postmaster")[0];
    // The subject carries the stored name "News", but the text keeps the typed "news". Reply-To
    // names the subscriber, so the moderator's answer goes to bob and not to the ListServer.
    EXPECT_TRUE(Contains(notice, "\"bob\" has subscribed to the Mailing list\r\n\"news\"")) << notice;
    EXPECT_EQ(HeaderValue(notice, "Reply-To"), "bob@example.org");
    // Checks the saved file as well as the lists in memory, so a change that was never written
    // would be caught.
    EXPECT_TRUE(Contains(ReadBytes(Path("HouseKeeper/MailList/News/LIST.CFG")), "Member=bob\r\n"));
    EXPECT_TRUE(LsFiles().empty());
}

TEST_F(ListServerTest, CommandsChangeMembersAndTellTheModerator) {
    struct Case {
        const char* user;
        const char* body;
        std::vector<std::string> said;       // in the response, in order
        std::vector<std::string> notSaid;
        const char* list;
        std::vector<std::string> members;    // of list afterwards
        std::vector<std::string> notices;
    };
    // Each case starts from the lists made in SetUp. With "UNSubscribe *" ann leaves Mods and
    // News, the two lists she is on, and the others are not mentioned. After "quit" nothing more
    // is read. That case looks for subscribe News with the closing quote, as a "Processing" line
    // would show it.
    const std::vector<Case> cases = {
        {"ann", "UNSubscribe *",
         {"Unsubscription from \"Mods\" succeeded", "Unsubscription from \"News\" succeeded"},
         {"You not a member", "Unrecognised"}, "Mods", {"bob"},
         {"Unsubscription from \"Mods\"", "Unsubscription from \"News\""}},
        {"carl", "unsubscribe Closed", {"You not a member of this Mailing list"}, {}, "Closed", {}, {}},
        {"carl", "SUBSCRIBE Closed",
         {"A message has been sent to the Moderator(s) about your\r\nSubscription request."},
         {"succeeded"}, "Closed", {}, {"Subscription to \"Closed\""}},
        {"carl", "sub Secret", {"Subscription succeeded"}, {}, "Secret", {"carl"}, {}},
        {"carl", "sub Staff", {"Unrecognised Mailing List \"Staff\""}, {}, "Staff", {"carl"}, {}},
        {"carl", "sub", {"Unrecognised Mailing List \"\""}, {}, "News", {"ann"}, {}},
        {"ann", "subscribe News", {"You are already a member of this Mailing list"}, {}, "News", {"ann"}, {}},
        {"carl", "help\r\nquit\r\nsubscribe News",
         {"SUBscribe <listname>        Subscribe to a list", "Processing \"quit\""},
         {"subscribe News\""}, "News", {"ann"}, {}},
        {"carl", "lists", {"Moderated by mail"}, {"Secret", "Hidden"}, "News", {"ann"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Comparing addresses finds the first case. This works only because c is a reference; a
        // copy would never have the address of the first element.
        if (&c != &cases.front()) Fresh();
        const std::string response = Ask(c.user, c.body);
        ExpectInOrder(response, c.said);
        for (const std::string& s : c.notSaid) EXPECT_FALSE(Contains(response, s)) << s << "\n" << response;
        EXPECT_EQ(Members(c.list), c.members);
        // An empty list of notices is checked too, so a case that changes nothing must also leave
        // the moderator alone.
        EXPECT_EQ(Notices(), c.notices);
    }
}

// The short form "UNS" is enough for the command, and the notice gives the local name "ann"
// without the domain.
TEST_F(ListServerTest, UnsubscribeNoticeNamesTheRequester) {
    EXPECT_TRUE(Contains(Ask("ann", "UNS News"), "Unsubscription from \"News\" succeeded"));
    ASSERT_EQ(Notices(), std::vector<std::string>{"Unsubscription from \"News\""});
    EXPECT_TRUE(Contains(Mailbox("postmaster")[0], "\"ann\" has unsubscribed from the Mailing list\r\n\"News\""));
}

TEST_F(ListServerTest, TenBadLinesEndTheRun) {
    std::string body;
    for (int i = 1; i <= 11; ++i) body += "line " + std::to_string(i) + "\r\n";
    const std::vector<std::string> lines = Lines(Ask("carl", body + "lists\r\n"));
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Unrecognised command - line 1");
    EXPECT_EQ(lines[1], "Send HELP on a line of its own in a message for a list of commands");
    // The hint at index 1 is given once, after the first error. It moves the later errors down by
    // one, so error i stands at index i from 2 to 10.
    for (int i = 2; i <= 10; ++i) EXPECT_EQ(lines[i], "Unrecognised command - line " + std::to_string(i));
    EXPECT_EQ(lines[11], "Too many errors - aborting processing!");
    EXPECT_EQ(lines[12], "");
    // Ten errors, one hint, the abort line, a blank line and the closing line make 14.
    EXPECT_EQ(lines.size(), 14u);
}

TEST_F(ListServerTest, RemoteModeration) {
    struct Case {
        const char* user;
        const char* body;
        std::vector<std::string> said;
        std::vector<std::string> members;
    };
    // ADD before PASS is refused, and the lines after it are then read as commands and rejected
    // one by one. The password is case-sensitive, and the right one does not help carl, who is not
    // the moderator. In the last case the comment and the blank line are skipped, one of two
    // additions and one of two removals succeed, and after ENDMOD "lists" works as an ordinary
    // command again.
    const std::vector<Case> cases = {
        {"postmaster", "MOD Mods\r\nADD\r\nzed@far.org\r\nyan@far.org\r\nENDADD",
         {"Add members ignored - need to specify password", "Bad remote moderation command \"zed@far.org\"",
          "Bad remote moderation command \"yan@far.org\"", "Bad remote moderation command \"ENDADD\""},
         {"ann", "bob"}},
        {"postmaster", "MOD Mods\r\nPASS sesame\r\nADD\r\nzed@far.org\r\nENDADD",
         {"You are not allowed to moderate the \"Mods\" mailing list"}, {"ann", "bob"}},
        {"carl", "MOD Mods\r\nPASS Sesame\r\nADD\r\nzed@far.org\r\nENDADD",
         {"You are not allowed to moderate the \"Mods\" mailing list"}, {"ann", "bob"}},
        {"postmaster", "MOD News\r\nPASS Sesame", {"Unrecognised Mailing List \"News\""}, {"ann", "bob"}},
        {"postmaster",
         "MOD Mods\r\nPASS Sesame\r\nADD\r\n# new people\r\nzed@far.org\r\n\r\nann\r\nENDADD\r\n"
         "REMOVE\r\nbob\r\nnobody\r\nENDREMOVE\r\nENDMOD\r\nlists",
         {"Remote moderation of \"Mods\" started", "Can't add existing member \"ann\"", "1 members added",
          "\"nobody\" isn't a member", "1 members removed", "Remote moderation ended",
          "List of available mailing lists follows:"},
         {"ann", "zed@far.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        if (&c != &cases.front()) Fresh();
        const std::string response = Ask(c.user, c.body);
        ExpectInOrder(response, c.said);
        // The right password must not come back in the response, nor the mistyped one turn up in
        // the log.
        EXPECT_FALSE(Contains(response, "Sesame"));
        EXPECT_FALSE(Contains(MainLog(), "sesame"));
        EXPECT_EQ(Members("Mods"), c.members);
    }
}

TEST_F(ListServerTest, OutsideRequesterIsAddedOnlyAfterConfirming) {
    // What the outside requester got: the response and the confirmation.
    auto lastQueued = [&](const std::string& part) {
        // Gives the first queued message that holds the part, or an empty string if there is none.
        for (const std::string& q : Queued())
            if (Contains(q, part)) return q;
        return std::string();
    };
    // The same request is confirmed in two ways: by a reply whose subject carries the tag, then,
    // on fresh lists, by a "confirm" command in the body.
    for (const bool bySubject : {true, false}) {
        SCOPED_TRACE(bySubject);
        if (!bySubject) Fresh();
        // The address is outside example.org, so answers to it are found in the outgoing queue and
        // not in a mailbox.
        const std::string who = "dave@far.org";
        Send(who, "From: Dave <" + who + ">\r\n", "subscribe News\r\n");
        ASSERT_EQ(Step(), QueueResult::Done);
        EXPECT_EQ(Members("News"), std::vector<std::string>{"ann"});
        EXPECT_TRUE(Contains(lastQueued("ListServer Response"), "A confirmation request has been sent to dave@far.org."));
        const std::string request = lastQueued("{Confirm:News:");
        ASSERT_FALSE(request.empty());
        const size_t tag = request.find("{Confirm:News:");
        // "{Confirm:News:" is 14 characters long, so the token starts at tag + 14 and runs up to
        // the closing brace.
        const std::string token = request.substr(tag + 14, request.find('}', tag) - tag - 14);
        ASSERT_EQ(token.size(), 24u);

        // Asking again within a day sends no second request.
        Send(who, "From: " + who + "\r\n", "subscribe News\r\n");
        ASSERT_EQ(Step(), QueueResult::Done);
        // The first round queued a response and a confirmation request, and this one adds only a
        // response. A second request would make it four.
        EXPECT_EQ(Queued().size(), 3u);
        EXPECT_FALSE(lastQueued("less than a day ago").empty());

        // A wrong token does nothing.
        Send(who, "From: " + who + "\r\n", "confirm News 0123\r\n");
        ASSERT_EQ(Step(), QueueResult::Done);
        EXPECT_EQ(Members("News"), std::vector<std::string>{"ann"});

        if (bySubject) {
            // The body of such a reply is not to be run as commands: "unsubscribe News" would
            // otherwise take the new member off again, and the quoted line is only what a mail
            // program might include.
            Send(who, "From: " + who + "\r\n", "Yes please.\r\n> subscribe Mods\r\nunsubscribe News\r\n",
                 "Re: Confirm subscription to \"News\" {Confirm:News:" + token + "}");
        } else {
            Send(who, "From: " + who + "\r\n", "confirm News " + token + "\r\n");
        }
        ASSERT_EQ(Step(), QueueResult::Done);
        EXPECT_EQ(Members("News"), (std::vector<std::string>{"ann", who}));
        // The token is used up.
        Send(who, "From: " + who + "\r\n", "confirm News " + token + "\r\n");
        ASSERT_EQ(Step(), QueueResult::Done);
        // Sending the token again must not enter the address a second time.
        EXPECT_EQ(Members("News"), (std::vector<std::string>{"ann", who}));
    }
}

TEST_F(ListServerTest, BusyConfigLockLeavesTheFileForALaterPass) {
    // "lists" needs no change to the configuration and comes first, so the run is already under
    // way when "subscribe" meets the busy lock.
    Send("bob@example.org", "From: bob@example.org\r\n", "lists\r\nsubscribe News\r\n");
    testing::ConfigLockHolder holder;
    EXPECT_EQ(Step(), QueueResult::Later);
    EXPECT_EQ(LsFiles().size(), 1u);
    // The answer to "lists" is dropped with the aborted run. The next pass starts the file from
    // the top, and sending a partial response now would give bob two.
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_TRUE(Contains(MainLog(), "Properties busy during Subscribe - aborting Listserver processing"));
    holder.Release();
    EXPECT_EQ(Step(), QueueResult::Done);
    EXPECT_EQ(Members("News"), (std::vector<std::string>{"ann", "bob"}));
    ASSERT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("bob")[0], "Subscription succeeded"));
}

TEST_F(ListServerTest, NoResponseToRobotsOrWithoutOriginator) {
    struct Case {
        const char* envelope;
        const char* head;
        bool carriedOut;
    };
    // The first three come from a usable address but must not be answered: an automatic reply,
    // bulk mail, and a message with an empty envelope sender. The last three have no From, or one
    // that is a list or the ListServer itself, and their commands are not run at all.
    const std::vector<Case> cases = {
        {"bob@example.org", "From: bob@example.org\r\nAuto-Submitted: auto-replied\r\n", true},
        {"bob@example.org", "From: bob@example.org\r\nPrecedence: bulk\r\n", true},
        {"", "From: bob@example.org\r\n", true},
        {"bob@example.org", "To: ListServer@example.org\r\n", false},
        {"bob@example.org", "From: News@example.org\r\n", false},
        {"bob@example.org", "From: ListServer@example.org\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        if (&c != &cases.front()) Fresh();
        // The notice about Closed shows whether the commands ran, since no response may be sent.
        // bob is already in Mods, so the second command changes nothing and adds no notice, which
        // leaves one notice at most.
        Send(c.envelope, c.head, "subscribe Closed\r\nsubscribe Mods\r\n");
        EXPECT_EQ(Step(), QueueResult::Done);
        // The file is gone even when nothing was carried out; otherwise each later pass would take
        // it up again.
        EXPECT_TRUE(LsFiles().empty());
        EXPECT_TRUE(Mailbox("bob").empty());
        EXPECT_EQ(Members("Mods"), (std::vector<std::string>{"ann", "bob"}));
        EXPECT_EQ(Notices().size(), c.carriedOut ? 1u : 0u);
    }
}

// Reply-To decides both who is answered and who is subscribed, although the envelope and From name
// bob.
TEST_F(ListServerTest, ReplyToIsAnsweredBeforeFrom) {
    Send("bob@example.org", "From: bob@example.org\r\nReply-To: \"Carl\" <carl@example.org>\r\n",
         "subscribe News\r\n");
    EXPECT_EQ(Step(), QueueResult::Done);
    EXPECT_TRUE(Mailbox("bob").empty());
    ASSERT_EQ(Mailbox("carl").size(), 1u);
    EXPECT_EQ(Members("News"), (std::vector<std::string>{"ann", "carl"}));
}

TEST_F(ListServerTest, ResponseThatCannotBeDeliveredKeepsTheFile) {
    Send("carl@example.org", "From: carl@example.org\r\n", "subscribe News\r\n");
    // carl's mailbox cannot be made: a file stands where it would be.
    fs::remove_all(Path("carl"));
    testing::WriteBytes(Path("carl"), "not a directory");
    // Failed keeps the message for another try, but the subscription made before the response was
    // sent is not undone.
    EXPECT_EQ(Step(), QueueResult::Failed);
    EXPECT_EQ(LsFiles().size(), 1u);
    fs::remove(Path("carl"));
    EXPECT_EQ(Step(), QueueResult::Done);
    ASSERT_EQ(Mailbox("carl").size(), 1u);
    // The second run repeats the command and finds the member that the first run added, hence this
    // answer and not "Subscription succeeded".
    EXPECT_TRUE(Contains(Mailbox("carl")[0], "You are already a member of this Mailing list"));
}

}  // namespace
}  // namespace qelta
