// Pop3ClientSessionTest - the POP3 client against a scripted provider:
// collecting with and without leaving mail, refusals and lost connections
// at each step, what is remembered across an unfinished session, "*ENV",
// servers without UIDL, absurd counts, long lines and duplicates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "clients/UidlStore.h"
#include "core/Locks.h"
#include "core/LogPaths.h"
#include "servers/Md5.h"
#include "unit/clients/Pop3ClientFixture.h"

namespace qelta::testing {
namespace {

using Pop3ClientSessionTest = Pop3ClientFixture;

TEST_F(Pop3ClientSessionTest, CollectsRoutesAndDeletesAfterRouting) {
    provider_.Add(Msg("ann@example.org", "one"));
    provider_.Add(Msg("bob@example.org, ann@example.org", "two"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Subjects("bob"), (std::vector<std::string>{"two"}));
    EXPECT_EQ(provider_.Count(), 0u);
    const auto c = provider_.Commands();
    // RETR n comes before DELE n: nothing is deleted before it is stored.
    auto pos = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
    EXPECT_LT(pos("RETR 1"), pos("DELE 1"));
    EXPECT_LT(pos("RETR 2"), pos("DELE 2"));
    EXPECT_EQ(c.back(), "QUIT");
    // A session that deletes what it took leaves no store and no journal.
    EXPECT_FALSE(fs::exists(UidlStorePath(0)));
    EXPECT_FALSE(fs::exists(UidlJournalPath(0)));
}

// A NUL in a To: field, passed on by a provider, is no reason to lose the
// addressee: the message is routed to ann, not reported as undeliverable.
TEST_F(Pop3ClientSessionTest, NulInsideTheToFieldStillRoutes) {
    provider_.Add(Msg(std::string("\0ann@example.org", 16), "nul before"));
    provider_.Add(Msg(std::string("Ann\0 <ann@example.org>", 22), "nul in the name"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"nul before", "nul in the name"}));
    EXPECT_TRUE(Mailbox("postmaster").empty());
}

TEST_F(Pop3ClientSessionTest, PasswordNeverReachesTraceLogOrAlert) {
    provider_.refuse = "PASS";
    EXPECT_FALSE(Collect());
    const std::string trace = ReadBytes(GetLogPaths().Pop3Client);
    EXPECT_TRUE(Contains(trace, "PASS *******")) << trace;
    EXPECT_FALSE(Contains(trace, "s3cret-pw"));
    EXPECT_FALSE(Contains(MainLog(), "s3cret-pw"));
    const auto alerts = Mailbox("postmaster");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(Contains(alerts[0], "PASS *******"));
    EXPECT_FALSE(Contains(alerts[0], "s3cret-pw"));
    EXPECT_TRUE(provider_.Saw("PASS s3cret-pw"));   // the server did get it
}

// A refusal at each step: the session ends, nothing not yet stored is
// deleted, an alert tells of it (a refused LIST is only logged), and QUIT
// follows only refusals of commands read inline. (A refused DELE does not
// end the session: below.)
TEST_F(Pop3ClientSessionTest, RefusalAtEachStep) {
    struct Case {
        const char* refuse;
        bool leave;
        bool quit;
        size_t routed;
        bool alert;
    } cases[] = {
        {"USER", false, false, 0, true},  {"PASS", false, false, 0, true},
        {"STAT", false, true, 0, true},   {"LIST", false, true, 0, false},
        {"RETR 2", false, true, 1, true}, {"TOP", true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse);
        ClearStore();
        ScriptedProvider p;
        p.Add(Msg("ann@example.org", "one"));
        p.Add(Msg("ann@example.org", "two"));
        p.refuse = c.refuse;
        p.uidl = !c.leave;   // the TOP case: no UIDL, so ids come from TOP
        Server().Pop3Port = p.Port();
        Server().LeaveMailOnServer = c.leave ? 3 : 0;
        EXPECT_FALSE(Collect());
        EXPECT_EQ(Mailbox("ann").size(), c.routed);
        EXPECT_EQ(p.Commands().back() == "QUIT", c.quit);
        EXPECT_FALSE(p.Saw("DELE 2"));
        bool alerted = false;
        for (const std::string& m : Mailbox("postmaster"))
            alerted = alerted || Contains(m, "QELTA - POP3 Client problem");
        EXPECT_EQ(alerted, c.alert);
        EXPECT_TRUE(Contains(MainLog(), "Pop3 Client - Received Error - -ERR refused"));
    }
}

// A session that ends without a clean QUIT routed some messages: the next
// one neither routes them again nor leaves them at the provider.
TEST_F(Pop3ClientSessionTest, UnfinishedSessionIsRememberedByTheNext) {
    struct Case {
        const char* dropAfter;
        bool dropAtQuit;
        bool uidl;   // without, ids are made from the downloads
    } cases[] = {{"RETR 2", false, true}, {"", true, true}, {"RETR 2", false, false},
                 {"", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropAfter) + (c.uidl ? " uidl" : " no uidl"));
        ClearStore();
        ScriptedProvider p;
        p.uidl = c.uidl;
        p.Add(Msg("ann@example.org", "one"));
        p.Add(Msg("ann@example.org", "two"));
        Server().Pop3Port = p.Port();
        p.dropAfter = c.dropAfter;
        p.dropAtQuit = c.dropAtQuit;
        Collect();
        EXPECT_EQ(p.Count(), 2u);   // no QUIT accepted: nothing deleted there
        p.dropAfter.clear();
        p.dropAtQuit = false;
        p.ClearCommands();
        EXPECT_TRUE(Collect());
        EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(p.Count(), 0u);
        EXPECT_FALSE(fs::exists(UidlJournalPath(0)));
    }
}

// A crash came between naming the copies of one message: ann's is in her
// mailbox, bob's is not, and the copy for the remote recipient (named
// before any mailbox copy) is queued already. The next session fetches it
// again for bob only.
TEST_F(Pop3ClientSessionTest, CopiesACrashLeftUnmadeAreFinishedNotDoubled) {
    const std::string text = Msg("ann@example.org, bob@example.org, far@outside.net", "for both");
    provider_.Add(text, "uid-both");
    fs::create_directories(Path("ann"));
    WriteBytes(Path("ann/I0000ABCD.TMP"), Number(0x4242) + text);
    char line[80];
    std::snprintf(line, sizeof line, "P%08x %016x uid-both ann/bob\n", 0x4242u, 0x1234u);
    WriteBytes(UidlJournalPath(0), line);
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"for both"}));
    EXPECT_EQ(Subjects("bob"), (std::vector<std::string>{"for both"}));
    EXPECT_EQ(provider_.Count(), 0u);
    EXPECT_TRUE(Contains(MainLog(), "was stored for some of its users before"));
    size_t queued = 0;
    if (fs::exists(Path("OutQueue")))
        for (const auto& e : fs::directory_iterator(Path("OutQueue"))) queued += e.path().filename().string()[0] == 'Q';
    EXPECT_EQ(queued, 0u);
}

// A message that cannot be stored here ends the session before its DELE,
// with an alert; once storing works again it is collected.
TEST_F(Pop3ClientSessionTest, MessageThatCannotBeStoredIsNotDeleted) {
    const struct {
        const char* name;
        const char* blocked;   // made a directory or a file where one is needed
        bool asDirectory;
        const char* log;
    } cases[] = {
        {"download file", "PopIn.Tmp", true, "Pop3 Client - Unable to make temporary file"},
        {"mailbox", "bob", false, "Pop3 Client - Message 1 not stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearStore();
        ScriptedProvider p;
        Server().Pop3Port = p.Port();
        p.Add(Msg("bob@example.org", "one"));
        if (c.asDirectory) fs::create_directory(Path(c.blocked));
        else WriteBytes(Path(c.blocked), "not a directory");
        EXPECT_FALSE(Collect());
        EXPECT_FALSE(p.Saw("DELE 1"));
        EXPECT_EQ(p.Count(), 1u);
        EXPECT_TRUE(Contains(MainLog(), c.log));
        bool alerted = false;
        for (const std::string& m : Mailbox("postmaster"))
            alerted = alerted || Contains(m, "could not be stored locally");
        EXPECT_TRUE(alerted);
        fs::remove(Path(c.blocked));
        ResetMailboxCacheForTesting();
        EXPECT_TRUE(Collect());
        EXPECT_EQ(Subjects("bob"), (std::vector<std::string>{"one"}));
        EXPECT_EQ(p.Count(), 0u);
    }
}

TEST_F(Pop3ClientSessionTest, DemonEnvelopeAndProvidersWithoutIt) {
    Server().UseDemonExtensions = 1;
    provider_.env = true;
    provider_.Add(Msg("ann@example.org", "enveloped"), "", {"bob@example.org"});
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("bob"), (std::vector<std::string>{"enveloped"}));
    EXPECT_TRUE(Mailbox("ann").empty());   // the envelope wins over the header

    provider_.env = false;   // "-ERR " to *ENV: header routing, no alert
    provider_.Add(Msg("ann@example.org", "plain"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"plain"}));
    EXPECT_TRUE(Mailbox("postmaster").empty());
    EXPECT_TRUE(Contains(MainLog(), "ISP Mail Server Doesn't support Demon Extensions"));
}

TEST_F(Pop3ClientSessionTest, NoUidlServerGetsIdsFromTopIgnoringStatus) {
    provider_.uidl = false;
    Server().LeaveMailOnServer = 3;
    const std::string text = Msg("ann@example.org", "kept", "first body line\r\nsecond");
    provider_.Add(text);
    EXPECT_TRUE(Collect());
    ASSERT_EQ(table_.size(), 1u);
    // The id is the digest of the header and the first body line.
    EXPECT_EQ(table_[0].uidl, Md5Hex("From: someone@remote.example" "To: ann@example.org"
                                     "Subject: kept" "" "first body line"));
    // The server marks the message read: it is still the same message.
    provider_.SetText(0, "Status: RO\r\n" + text);
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_EQ(provider_.Count(), 1u);
}

TEST_F(Pop3ClientSessionTest, LeftOnServerUntilTheDaysHavePassed) {
    Server().LeaveMailOnServer = 3;
    provider_.Add(Msg("ann@example.org", "old"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(provider_.Count(), 1u);
    clock_.Advance(2 * kDayMs);
    provider_.Add(Msg("ann@example.org", "new"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(provider_.Count(), 2u);
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"new", "old"}));
    clock_.Advance(1 * kDayMs);
    provider_.ClearCommands();
    EXPECT_TRUE(Collect());
    EXPECT_TRUE(provider_.Saw("DELE 1"));   // "old", three days after it was taken
    EXPECT_FALSE(provider_.Saw("DELE 2"));
    EXPECT_FALSE(provider_.Saw("RETR 1"));
    EXPECT_EQ(provider_.Count(), 1u);
    EXPECT_EQ(Mailbox("ann").size(), 2u);
}

// A hostile or unreadable STAT count allocates nothing: LIST decides the table.
TEST_F(Pop3ClientSessionTest, HugeStatCountIsListed) {
    for (const char* stat : {"+OK 4000000000 1\r\n", "+OK 99999999999999999999999 1\r\n",
                             "+OK\r\n"}) {
        SCOPED_TRACE(stat);
        settings_.FastestConnection = 1;   // would otherwise trust STAT alone
        provider_.statReply = stat;
        provider_.Add(Msg("ann@example.org", "only"));
        EXPECT_TRUE(Collect());
        EXPECT_EQ(table_.size(), 1u);
    }
    EXPECT_EQ(Mailbox("ann").size(), 3u);
}

TEST_F(Pop3ClientSessionTest, LongLinesAndBigMessagesAreWrittenWhole) {
    const std::string longLine(10000, 'x');
    const std::string text = Msg("ann@example.org", "long", longLine + "\r\n.dotted");
    provider_.Add(text);
    EXPECT_TRUE(Collect());
    // The download file holds the message as sent: no line cut, the
    // stuffing dot removed.
    EXPECT_EQ(ReadBytes(Path("PopIn.Tmp")).substr(4), text);

    std::string big;
    const std::string row = std::string(998, 'b') + "\r\n";
    while (big.size() < 20 * 1024 * 1024) big += row;
    provider_.Add(Msg("ann@example.org", "big", big));
    settings_.LogPop3Client = 0;   // a trace entry per line would dominate the time
    EXPECT_TRUE(Collect());
    ASSERT_EQ(Mailbox("ann").size(), 2u);
    EXPECT_EQ(ReadBytes(Path("PopIn.Tmp")).size(), 4 + Msg("ann@example.org", "big", big).size());
    EXPECT_EQ(provider_.Count(), 0u);
}

// A line longer than any reply line is read in pieces and stored whole;
// the mail behind it is collected in the same session.
TEST_F(Pop3ClientSessionTest, LineOfAnyLengthIsStoredWholeAndLaterMailCollected) {
    const std::string line(70000, 'y');
    const std::string text = Msg("ann@example.org", "huge line", "." + line + "\r\nafter");
    provider_.Add(text);
    provider_.Add(Msg("ann@example.org", "behind it"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"behind it", "huge line"}));
    bool whole = false;
    for (const std::string& m : Mailbox("ann"))
        whole = whole || Contains(m, "\r\n\r\n." + line + "\r\nafter\r\n");
    EXPECT_TRUE(whole);
    EXPECT_EQ(provider_.Count(), 0u);
}

// A provider out of step with the commands: a message text that runs on
// past an unstuffed ".", a status reply that is no "+OK", a reply past its
// cap. The message whose end was not its end is not routed, the session
// closes without QUIT so no DELE of it takes effect, and the administrator
// is told. Every message is stored whole or still at the provider.
TEST_F(Pop3ClientSessionTest, ProviderOutOfStepClosesWithoutQuit) {
    const std::string one = Msg("ann@example.org", "one", "first part");
    struct Case {
        const char* name;
        std::string raw;        // RETR 1 as sent
        std::string deleReply;
        bool endlessTop;
        size_t routed;
    } cases[] = {
        {"unstuffed dot", "first part\r\n.\r\nrest of one\r\n+OK\r\n.\r\n", "", false, 0},
        {"reply without +OK", "", "OK deleted\r\n", false, 1},
        {"past the listed size", "x\r\n" + std::string(400000, 'z') + "\r\n.\r\n", "", false, 0},
        {"endless TOP", "", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearStore();
        ScriptedProvider p;
        p.Add(one);
        p.Add(Msg("ann@example.org", "two"));
        if (!c.raw.empty()) p.SetRaw(0, "Subject: one\r\nTo: ann@example.org\r\n\r\n" + c.raw);
        p.deleReply = c.deleReply;
        p.endlessTop = c.endlessTop;
        Server().Pop3Port = p.Port();
        Server().LeaveMailOnServer = 0;
        if (c.endlessTop) {
            // A header rule makes the client fetch TOP first.
            Server().LeaveMailOnServer = 3;
            WriteBytes(Path("DLRULES.DAT"), "<header rule\r\nSubject: one\r\n");
        } else {
            fs::remove(Path("DLRULES.DAT"));
        }
        EXPECT_FALSE(Collect());
        EXPECT_EQ(Mailbox("ann").size(), c.routed);
        for (const std::string& m : Mailbox("ann")) EXPECT_TRUE(Contains(m, "\r\n\r\nfirst part\r\n")) << m;
        EXPECT_NE(p.Commands().back(), "QUIT");
        EXPECT_EQ(p.Count(), 2u);
        EXPECT_FALSE(p.Saw("RETR 2"));
        bool alerted = false;
        for (const std::string& m : Mailbox("postmaster"))
            alerted = alerted || Contains(m, "QELTA - POP3 Client problem");
        EXPECT_TRUE(alerted);
        EXPECT_TRUE(Contains(MainLog(), "Pop3 Client - Reply out of step"));
    }
    fs::remove(Path("DLRULES.DAT"));
}

// A provider that will not delete a message: it is told once, the message
// stays known (not routed again, not forgotten), the rest is collected, and
// its DELE is tried again by later sessions until one succeeds.
TEST_F(Pop3ClientSessionTest, RefusedDeleIsRetriedLaterAndStallsNothing) {
    provider_.Add(Msg("ann@example.org", "stuck"));
    provider_.Add(Msg("ann@example.org", "fine"));
    provider_.refuse = "DELE 1";
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"fine", "stuck"}));
    EXPECT_EQ(provider_.Count(), 1u);
    EXPECT_EQ(Mailbox("postmaster").size(), 1u);
    EXPECT_TRUE(fs::exists(UidlStorePath(0)));

    provider_.Add(Msg("ann@example.org", "newer"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"fine", "newer", "stuck"}));
    EXPECT_EQ(Count("DELE 1"), 2);
    EXPECT_EQ(Count("RETR 1"), 1);
    EXPECT_EQ(Mailbox("postmaster").size(), 1u);   // told once only
    EXPECT_EQ(provider_.Count(), 1u);

    provider_.refuse.clear();
    EXPECT_TRUE(Collect());
    EXPECT_EQ(provider_.Count(), 0u);
    EXPECT_EQ(Count("RETR 1"), 1);
    EXPECT_EQ(Mailbox("ann").size(), 3u);
    EXPECT_FALSE(fs::exists(UidlStorePath(0)));
}

TEST_F(Pop3ClientSessionTest, DuplicatesNeedAnEqualMessageId) {
    const std::string head = "Message-Id: <1@remote.example>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n";
    provider_.Add(Msg("ann@example.org", "twice", "Hello", head));
    provider_.Add(Msg("ann@example.org", "twice", "Hello", head));
    // Neither has a Message-Id (nor Date): different messages.
    provider_.Add("To: ann@example.org\r\n\r\nfirst text\r\n");
    provider_.Add("To: ann@example.org\r\n\r\nsecond text\r\n");
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Mailbox("ann").size(), 3u);
    EXPECT_TRUE(Contains(MainLog(), "Duplicate Message Found - 2, From: someone@remote.example"));
    EXPECT_EQ(provider_.Count(), 0u);
}

TEST_F(Pop3ClientSessionTest, TooBigWithoutLeavingIsNoticedAndKept) {
    Server().MaxDownloadSize = 1;   // KB
    provider_.Add(Msg("ann@example.org", "large", std::string(3000, 'z')));
    provider_.Add(Msg("ann@example.org", "small"));
    EXPECT_TRUE(Collect());
    EXPECT_EQ(Subjects("ann"), (std::vector<std::string>{"small"}));
    const auto notices = Mailbox("postmaster");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(Contains(notices[0], "Waiting Mail Too Big"));
    EXPECT_TRUE(Contains(notices[0], "too\r\nlarge to download"));
    EXPECT_EQ(provider_.Count(), 1u);
}

TEST_F(Pop3ClientSessionTest, ConnectionRefusedIsAlerted) {
    Server().Pop3Port = 1;   // nothing listens there
    EXPECT_FALSE(Collect());
    EXPECT_TRUE(Contains(MainLog(), "Pop3 Client not started - Couldn't connect to server 127.0.0.1"));
}

// The SOCKS switch is the one of the connection the cycle uses.
TEST_F(Pop3ClientSessionTest, ConnectsThroughSocksWhenTheConnectionSaysSo) {
    SocksRelay socks;
    settings_.SOCKSServerName = "127.0.0.1";
    settings_.SOCKSServerPort = socks.Port();
    settings_.Connections[1].UseSOCKSServer = 1;
    provider_.Add(Msg("ann@example.org", "relayed"));
    Publish();
    RunPop3ClientSession(0, 0);   // the first connection goes direct
    EXPECT_TRUE(socks.Requested().empty());
    provider_.Add(Msg("ann@example.org", "relayed too"));
    RunPop3ClientSession(0, 1);
    EXPECT_EQ(socks.Requested(), (std::vector<uint16_t>{provider_.Port()}));
    EXPECT_EQ(Mailbox("ann").size(), 2u);
}

TEST_F(Pop3ClientSessionTest, ShutdownStopsBetweenMessagesWithQuit) {
    provider_.Add(Msg("ann@example.org", "one"));
    SetShuttingDown();
    EXPECT_FALSE(Collect());
    ResetShutdownStateForTesting();
    EXPECT_FALSE(provider_.Saw("RETR 1"));
    EXPECT_EQ(provider_.Commands().back(), "QUIT");
    EXPECT_EQ(provider_.Count(), 1u);
}

TEST_F(Pop3ClientSessionTest, RpaFailsAsWithoutTheSecurityLibrary) {
    Server().Pop3UserId = "*rpa";
    EXPECT_FALSE(Collect());
    EXPECT_TRUE(Contains(MainLog(), "Failed to load security DLL"));
    EXPECT_TRUE(Contains(MainLog(), "RPA Initialisation failed"));
    EXPECT_TRUE(provider_.Commands().empty());   // nothing was sent
}

}  // namespace
}  // namespace qelta::testing
