// Tests of the SMTP client against a scripted provider server on loopback:
// what is sent, what each refusal does to the queue file, reports, receipts
// and MAIL.LOG.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <thread>

#include "clients/ClientThreadEnd.h"
#include "clients/MailClients.h"
#include "core/Locks.h"
#include "core/MainWindow.h"
#include "clients/SmtpQueue.h"
#include "core/Base64.h"
#include "store/Counters.h"
#include "unit/clients/ScriptedSmtpPeer.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Runs the SMTP client against a scripted peer on loopback and checks what each answer of the
// provider does to the queue. A test fills in a PeerScript, writes queue files with Queued(),
// calls RunSmtpClient() and then reads the traces: the peer's lines and transactions, the files in
// OutQueue, the local mailboxes and the logs. Settings are shared with the client through
// Publish(), so a test that changes them for a run publishes them first. Cases in one test share
// mailboxes and peer, so counts there add up or are measured from a baseline. The logon tests
// build on the same fixture with their own credentials.
constexpr char kText[] =
    "Received: from lan by mail.example.org\r\n"
    "From: ann@example.org\r\n"
    "Subject: hello\r\n"
    "\r\n"
    "first line\r\n"
    ".\r\n"
    "..two dots\r\n";

// What the provider must receive for kText.
constexpr char kSentText[] =
    "Received: from lan by mail.example.org\r\n"
    "From: ann@example.org\r\n"
    "Subject: hello\r\n"
    "\r\n"
    "first line\r\n"
    "..\r\n"
    "...two dots\r\n";

// Every transaction test runs against a provider that offers PIPELINING and
// one that does not: the outcome for each recipient and file must not differ.
class SmtpClientTest : public DeliveryFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The base fixture comes first because the settings and directories used here belong to it.
    // The peer must exist before the settings are filled in, since its port goes into SMTPServers.
    // The short timeout and the single attempt keep a dropped connection from holding up a test.
    void SetUp() override {
        DeliveryFixture::SetUp();
        peer_ = std::make_unique<ScriptedSmtpPeer>();
        // value_param() is null for tests declared with TEST_F, such as the logon tests derived
        // from this class. GetParam() may not be called in those, so the parameter is read only
        // when there is one, and they run without PIPELINING.
        const bool parameterised = ::testing::UnitTest::GetInstance()->current_test_info()->value_param();
        peer_->OfferPipelining(parameterised && GetParam());
        settings_.PostConnectDelay = 0;
        settings_.ConnectionRetryCount = 1;
        settings_.ClientSocketTimeout = 5;
        settings_.HostNameOverride = "mail.example.org";
        settings_.Connections[0].Name = "Office";
        settings_.Connections[0].SMTPServers = {"127.0.0.1:" + std::to_string(peer_->Port())};
        Publish();
    }
    void TearDown() override {
        // The peer goes before the fixture it was set up in, the reverse of the order in SetUp().
        peer_.reset();
        DeliveryFixture::TearDown();
    }
    // Replaces the whole filter list of connection 0 and publishes it, so the next run sees it.
    void Filters(std::vector<std::string> filters) {
        settings_.Connections[0].DomainFilters = std::move(filters);
        Publish();
    }

    // A queue file as the SMTP server leaves it.
    std::string Queued(const std::vector<std::string>& rcpts, const std::string& name = "Q0001.TMP",
                       const std::string& sender = "ann@example.org", const std::string& text = kText) {
        // The layout is the sender field, one "*RCPT TO:" line for each recipient, then "!DATA"
        // and the message text. Tests that compare a kept file byte for byte build the same layout
        // by hand.
        std::string data = SenderField(sender);
        for (const std::string& r : rcpts) data += "*RCPT TO:<" + r + ">\r\n";
        data += "!DATA\r\n" + text;
        const std::string path = OutQueueDir() + "/" + name;
        WriteBytes(path, data);
        // The file is written straight to disk, so the outgoing count is brought up to date here.
        // Tests that check OutgoingCount() after a run rely on it starting right.
        RecountOutgoing();
        return path;
    }
    // Lists only names of the form Q*.TMP. A file renamed to D or A is still in the directory but
    // no longer counts as queued.
    std::vector<std::string> QueueNames() const {
        std::vector<std::string> out;
        for (const std::string& f : Files("OutQueue", "Q*.TMP")) out.push_back(fs::path(f).filename());
        return out;
    }
    // Reports and receipts that reached a local mailbox.
    int Count(const std::string& user, const std::string& part) const {
        // Counts messages, not occurrences: a report that holds the text twice adds 1. The mailbox
        // is not emptied between runs, so loops must compare with a running total.
        int n = 0;
        for (const std::string& m : Mailbox(user)) n += Contains(m, part) ? 1 : 0;
        return n;
    }
    // Compares whole lines, so the exact spelling matters, as in "MAIL FROM: <...>" with a blank
    // but "RCPT TO:<...>" without one.
    bool Sent(const std::string& command) const {
        for (const std::string& l : peer_->Lines())
            if (l == command) return true;
        return false;
    }

    std::unique_ptr<ScriptedSmtpPeer> peer_;
};

TEST_P(SmtpClientTest, SendsEveryFileInItsOwnTransactionAndLogsIt) {
    PeerScript script;
    // A hyphen after the code marks a line with more to follow, so the greeting ends at "220
    // ready". A client that spoke after "220-sink.example first" would be caught by SpokeEarly().
    script.greeting = {"220-sink.example first", "220-second", "220 ready"};
    peer_->SetScript(script);
    const std::string first = Queued({"x@remote.example", "y@remote.example"}, "Q0001.TMP");
    Queued({"z@other.example"}, "Q0002.TMP", "bob@example.org");

    RunSmtpClient(0);

    EXPECT_FALSE(peer_->SpokeEarly()) << "HELO only after the greeting's last line";
    const std::vector<std::string> lines = peer_->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "EHLO mail.example.org");
    EXPECT_EQ(peer_->SawPipelining(), GetParam()) << "the envelope in one write when offered";
    EXPECT_EQ(lines.back(), "QUIT");
    // Two files give two transactions in the order of their names, and both recipients of
    // Q0001.TMP share the first. The body arrives as kSentText, with the leading dots doubled.
    const auto done = peer_->Transactions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].from, "ann@example.org");
    EXPECT_EQ(done[0].rcpts, (std::vector<std::string>{"x@remote.example", "y@remote.example"}));
    EXPECT_EQ(done[0].data, kSentText);
    EXPECT_EQ(done[1].from, "bob@example.org");
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_EQ(OutgoingCount(), 0);
    const std::string log = MailLog();
    EXPECT_TRUE(Contains(log, "ann : ")) << log;
    // The log has a line for each recipient, and "hello" in it is the Subject of kText.
    EXPECT_TRUE(Contains(log, "QELTA sent mail to <x@remote.example> (hello)\r\n")) << log;
    EXPECT_TRUE(Contains(log, "QELTA sent mail to <z@other.example> (hello)\r\n")) << log;
}

TEST_P(SmtpClientTest, SenderBecomesTheReplyAddress) {
    UserRecord ann = User("ann");
    ann.ReplyAddress = "Ann <ann@isp.example>";
    SetUsers({User("postmaster"), ann});
    Queued({"x@remote.example"});
    RunSmtpClient(0);
    const auto done = peer_->Transactions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].from, "ann@isp.example");
    EXPECT_TRUE(Contains(done[0].data, "From: Ann <ann@isp.example>\r\n")) << done[0].data;
}

// 550 is final and reported once; 450 keeps the recipient, unreported, for
// the next run.
TEST_P(SmtpClientTest, RefusedRecipientsAreReportedOnceAndDeferredOnesRetried) {
    PeerScript script;
    script.rcptReplies = {{"b@remote.example", "550 no such user"},
                          {"c@remote.example", "450 mailbox busy"}};
    peer_->SetScript(script);
    const std::string path = Queued({"a@remote.example", "b@remote.example", "c@remote.example"});

    RunSmtpClient(0);

    ASSERT_EQ(peer_->Transactions().size(), 1u);
    EXPECT_EQ(peer_->Transactions()[0].rcpts, std::vector<std::string>{"a@remote.example"});
    EXPECT_EQ(Count("ann", "Send Mail Failure"), 1);
    EXPECT_EQ(Count("ann", "Unable to send to Recipient \"b@remote.example\". Server Error was:"), 1);
    // The text starts at the address and runs into the error wording, so it matches only a report
    // about c, not a mere mention of it elsewhere.
    EXPECT_EQ(Count("ann", "c@remote.example\". Server Error"), 0);
    const std::string kept = ReadBytes(path);
    // The file is rewritten with c alone: a was served and b was refused for good. Leaving either
    // in would send a second copy or report the refusal again. The message text must come through
    // unchanged.
    EXPECT_EQ(kept, SenderField("ann@example.org") + "*RCPT TO:<c@remote.example>\r\n!DATA\r\n" + kText);
    EXPECT_TRUE(Contains(MailLog(), "<a@remote.example>"));
    EXPECT_FALSE(Contains(MailLog(), "<b@remote.example>"));
    EXPECT_FALSE(Contains(MailLog(), "<c@remote.example>"));

    // The peer now accepts c. Transactions() still holds the one from the first run, which is why
    // the second is found at index 1.
    script.rcptReplies.clear();
    peer_->SetScript(script);
    RunSmtpClient(0);

    ASSERT_EQ(peer_->Transactions().size(), 2u);
    EXPECT_EQ(peer_->Transactions()[1].rcpts, std::vector<std::string>{"c@remote.example"});
    EXPECT_EQ(Count("ann", "Send Mail Failure"), 1) << "nothing reported twice";
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_EQ(OutgoingCount(), 0);
}

TEST_P(SmtpClientTest, KeepFilesArchivesWhatWasSent) {
    settings_.KeepFiles = 1;
    Publish();
    PeerScript script;
    script.rcptReplies = {{"b@remote.example", "451 later"}};
    peer_->SetScript(script);
    const std::string partly = Queued({"a@remote.example", "b@remote.example"}, "Q0001.TMP");
    // Read before the run, because the run rewrites this file without the recipient that was
    // served.
    const std::string original = ReadBytes(partly);
    Queued({"c@remote.example"}, "Q0002.TMP");

    RunSmtpClient(0);

    // The archive copy under D holds the file as it was first queued, with both recipients, while
    // Q0001.TMP keeps only the one still waiting. Q0002.TMP was sent in full, so it leaves just a
    // D file.
    EXPECT_EQ(ReadBytes(OutQueueDir() + "/D0001.TMP"), original);
    EXPECT_TRUE(Contains(ReadBytes(partly), "*RCPT TO:<b@remote.example>\r\n!DATA"));
    EXPECT_FALSE(Contains(ReadBytes(partly), "a@remote.example"));
    EXPECT_TRUE(fs::exists(OutQueueDir() + "/D0002.TMP"));
    EXPECT_EQ(QueueNames(), std::vector<std::string>{"Q0001.TMP"});
}

TEST_P(SmtpClientTest, NoAcceptedRecipientCancelsTheTransaction) {
    PeerScript script;
    script.rcptReplies = {{"a@remote.example", "550 no"}, {"b@remote.example", "553 never"}};
    peer_->SetScript(script);
    Queued({"a@remote.example", "b@remote.example"});

    RunSmtpClient(0);

    // Sent along with the envelope when pipelining; the server refuses it.
    EXPECT_EQ(Sent("DATA"), GetParam());
    EXPECT_TRUE(peer_->Transactions().empty());
    // With no recipient left the client resets the transaction. The connection can then go on to
    // another file without this sender still being set.
    EXPECT_TRUE(Sent("RSET"));
    EXPECT_TRUE(Contains(MainLog(), "Cancelling send because there are no valid recipients!"));
    // Two recipients were refused but one report goes out, and each address is found in exactly
    // one message.
    EXPECT_EQ(Count("ann", "Send Mail Failure"), 1);
    EXPECT_EQ(Count("ann", "\"a@remote.example\""), 1);
    EXPECT_EQ(Count("ann", "\"b@remote.example\""), 1);
    EXPECT_TRUE(QueueNames().empty());
}

TEST_P(SmtpClientTest, ADataTakenAfterEveryRecipientWasRefusedIsEndedEmpty) {
    if (!GetParam()) GTEST_SKIP() << "only a pipelining client sends DATA before the RCPT replies";
    PeerScript script;
    script.rcptReplies = {{"a@remote.example", "550 no"}};
    // The peer answers DATA with a go-ahead although it refused every recipient. The client has to
    // end the data it never meant to send, and dotReply is the answer to that.
    script.dataDespiteRefusals = true;
    script.dotReply = "554 no recipients";
    peer_->SetScript(script);
    Queued({"a@remote.example"});

    RunSmtpClient(0);

    const std::vector<std::string> lines = peer_->Lines();
    const auto data = std::find(lines.begin(), lines.end(), "DATA");
    // Both checks stop the test before an end iterator is dereferenced below, which would happen
    // if DATA were missing or the last line.
    ASSERT_NE(data, lines.end());
    ASSERT_NE(data + 1, lines.end());
    // The peer takes the lone dot as the end of the data: nothing of the
    // message came between, and the next command starts afresh.
    EXPECT_EQ(*(data + 1), "RSET");
    EXPECT_TRUE(peer_->Transactions().empty());
    EXPECT_EQ(Count("ann", "Send Mail Failure"), 1);
    EXPECT_TRUE(QueueNames().empty());
    // A go-ahead to DATA must not be mistaken for delivery.
    EXPECT_FALSE(Contains(MailLog(), "QELTA sent mail to"));
}

TEST_P(SmtpClientTest, RefusalsOfTheWholeTransaction) {
    struct Case {
        const char* name;
        // A pointer to member picks which reply of the script the case replaces; the others keep
        // their defaults. This lets one loop cover refusals at MAIL, at DATA and after the dot.
        std::string PeerScript::*field;
        const char* reply;
        bool kept;   // left whole for the next run, nobody told
    } cases[] = {
        {"MAIL 550", &PeerScript::mailReply, "550 sender refused", false},
        {"MAIL 451", &PeerScript::mailReply, "451 try later", true},
        {"DATA 554", &PeerScript::dataReply, "554 no data", false},
        {"DATA 451", &PeerScript::dataReply, "451 later", true},
        {"dot 552", &PeerScript::dotReply, "552 too big", false},
        {"dot 452", &PeerScript::dotReply, "452 full for now", true},
    };
    // Ann's mailbox keeps the reports of earlier cases, so the expected number grows with each
    // final refusal: 1, 1, 2, 2, 3, 3 over the six cases.
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script;
        script.*c.field = c.reply;
        peer_->SetScript(script);
        const std::string path = Queued({"a@remote.example"});
        const std::string before = ReadBytes(path);

        RunSmtpClient(0);

        EXPECT_TRUE(Sent("RSET"));
        EXPECT_TRUE(peer_->Transactions().empty());
        EXPECT_FALSE(Contains(MailLog(), "QELTA sent mail to"));
        if (c.kept) {
            // After a 4xx reply the file must match byte for byte, since no recipient has been
            // settled yet. After a 5xx reply the file is gone and its sender has a report that
            // quotes the reply.
            EXPECT_EQ(ReadBytes(path), before);
            EXPECT_EQ(OutgoingCount(), 1);
        } else {
            ++reports;
            EXPECT_TRUE(QueueNames().empty());
            EXPECT_EQ(Count("ann", std::string("SMTP Server returned an error\r\n") + c.reply), 1);
            EXPECT_EQ(OutgoingCount(), 0);
        }
        EXPECT_EQ(Count("ann", "Send Mail Failure"), reports);
        const std::string refused = "SMTP Server refused mail to <a@remote.example> (hello)\r\n";
        // Only a final refusal is logged as refused. A postponed file gets no such line because
        // its outcome is still open.
        EXPECT_EQ(Contains(MailLog(), refused), !c.kept) << "MAIL.LOG says what happened";
        // Takes away a kept file and the log, so that the next case sees only its own. Removing a
        // file that is already gone does no harm.
        fs::remove(path);
        fs::remove(Path("MAIL.LOG"));
    }
}

TEST_P(SmtpClientTest, ATemporaryRefusalPastTheAgeLimitIsReported) {
    // One script postpones a single recipient and the other the whole transaction. Both are tried
    // past the limit of 5 days because the report is worded differently for each.
    PeerScript recipientBusy;
    recipientBusy.rcptReplies = {{"a@remote.example", "450 still busy"}};
    PeerScript serverBusy;
    serverBusy.mailReply = "451 still busy";
    struct Case {
        const char* name;
        PeerScript script;
        int64_t ageDays;
        const char* reported;   // nullptr: kept, nobody told
    } cases[] = {
        {"recipient, young", recipientBusy, 4, nullptr},
        {"recipient, old", recipientBusy, 6,
         "Unable to send to Recipient \"a@remote.example\" within 5 days. Last Server Error was:"},
        {"MAIL, old", serverBusy, 6, "not sent within 5 days. Last SMTP Server error was:\r\n451 still busy"},
    };
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->SetScript(c.script);
        const std::string path = Queued({"a@remote.example", "b@remote.example"});
        // The age is counted in milliseconds: 6 days are 518,400,000. ageDays is 64 bits wide, so
        // the product is computed in 64 bits.
        const int64_t then = clock_.NowMs() - c.ageDays * 24 * 3600 * 1000;
        // Sets both access and modification time, in whole seconds. Dropping the milliseconds
        // makes the file up to 999 ms older than asked, which does not change its age in whole
        // days.
        const struct timespec times[2] = {{then / 1000, 0}, {then / 1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

        RunSmtpClient(0);

        if (c.reported) {
            ++reports;
            EXPECT_EQ(Count("ann", c.reported), 1);
            EXPECT_TRUE(QueueNames().empty());
        } else {
            EXPECT_TRUE(Contains(ReadBytes(path), "*RCPT TO:<a@remote.example>\r\n!DATA"));
            // Writing the file anew would give it a fresh time. If the old one were not carried
            // over, each partly successful run would restart the 5 days and the sender might never
            // hear of the failure.
            EXPECT_EQ(QueueFileAgeMs(path) / (24 * 3600 * 1000), c.ageDays) << "the age survives the rewrite";
        }
        EXPECT_EQ(Count("ann", "Send Mail Failure"), reports);
        fs::remove(path);
    }
}

TEST_P(SmtpClientTest, ALostConnectionKeepsTheFile) {
    struct Case {
        // Names the point at which the peer hangs up. Up to DATA the provider cannot have the
        // message. After the dot it may have taken it and only the reply was lost, so the client
        // warns of a possible second copy.
        const char* dropAt;
        bool maybeSent;
    } cases[] = {{"GREETING", false}, {"MAIL", false}, {"DATA", false}, {"DOT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropAt);
        PeerScript script;
        script.dropAt = c.dropAt;
        peer_->SetScript(script);
        const std::string path = Queued({"a@remote.example"});
        const std::string before = ReadBytes(path);

        RunSmtpClient(0);

        // The file stays whole even in the DOT case: a possible duplicate is preferred to a lost
        // message.
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_FALSE(Contains(MailLog(), "QELTA sent mail to"));
        EXPECT_EQ(Contains(MainLog(), "may be sent twice"), c.maybeSent);
        EXPECT_EQ(Contains(MailLog(), "No reply from SMTP Server, possibly sent, to <a@remote.example>"),
                  c.maybeSent);
        EXPECT_EQ(Count("ann", "Send Mail Failure"), 0);
        // The queue file and both logs go, so that the "may be sent twice" check of the next case
        // reads only its own run.
        fs::remove(path);
        fs::remove(Path("MAIL.LOG"));
        fs::remove(Path("QELTA.LOG"));
    }
}

TEST_P(SmtpClientTest, DomainFiltersKeepRecipientsForAnotherConnection) {
    // The entry with "!" excludes its domain and "*" takes the rest. So other.example goes over
    // this connection and refused.example waits for another one.
    Filters({"!refused.example", "*"});
    const std::string other = Queued({"a@other.example"}, "Q0001.TMP");
    const std::string refused = Queued({"r@refused.example"}, "Q0002.TMP");
    const std::string both = Queued({"r@refused.example", "b@other.example"}, "Q0003.TMP");
    const std::string refusedBefore = ReadBytes(refused);

    RunSmtpClient(0);

    const auto done = peer_->Transactions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].rcpts, std::vector<std::string>{"a@other.example"});
    EXPECT_EQ(done[1].rcpts, std::vector<std::string>{"b@other.example"});
    EXPECT_FALSE(Sent("RCPT TO:<r@refused.example>")) << "not sent in this transaction";
    EXPECT_FALSE(fs::exists(other));
    // Q0002.TMP holds nothing for this connection and must not be touched. Q0003.TMP is mixed, so
    // it is rewritten with the filtered recipient only, and these two files make the count of 2
    // below.
    EXPECT_EQ(ReadBytes(refused), refusedBefore);
    EXPECT_EQ(ReadBytes(both),
              SenderField("ann@example.org") + "*RCPT TO:<r@refused.example>\r\n!DATA\r\n" + kText);
    EXPECT_EQ(OutgoingCount(), 2);

    // Only refused recipients are left: nothing to send, no connection.
    const int connections = peer_->Connections();
    // Two files still lie in the queue, but the filters leave nothing to send. The client has to
    // find that out before it connects, and the log calls the queue empty all the same.
    RunSmtpClient(0);
    EXPECT_EQ(peer_->Connections(), connections);
    EXPECT_TRUE(Contains(MainLog(), "Smtp Output Queue empty - skipping operation"));
}

TEST_P(SmtpClientTest, EmptyQueueNeverConnects) {
    RunSmtpClient(0);
    // The queue is checked before the connection is opened, so the provider sees nothing at all.
    EXPECT_EQ(peer_->Connections(), 0);
    EXPECT_TRUE(Contains(MainLog(), "Smtp Output Queue empty - skipping operation"));
}

TEST_P(SmtpClientTest, TransmissionReceiptOnlyWhenTheDotWasAccepted) {
    const std::string text = std::string("Return-Receipt-To: <bob@example.org>\r\n") + kText;
    struct Case {
        const char* dotReply;
        // The number is a total over bob's mailbox. The refused case runs first, so the totals go
        // from 0 to 1.
        int receipts;
    } cases[] = {{"554 refused", 0}, {"250 ok", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dotReply);
        PeerScript script;
        script.dotReply = c.dotReply;
        peer_->SetScript(script);
        Queued({"a@remote.example"}, "Q0001.TMP", "ann@example.org", text);
        RunSmtpClient(0);
        EXPECT_EQ(Count("bob", "Transmission Receipt"), c.receipts);
        EXPECT_EQ(Count("bob", "The following message has been sent onto the Internet"), c.receipts);
    }
}

TEST_P(SmtpClientTest, AnErrorToHeloStopsTheRunAndKeepsTheQueue) {
    PeerScript script;
    // Refusing the greeting concerns the whole session, not one message. The client says QUIT,
    // sends no MAIL and leaves the file for a later run.
    script.heloReply = "501 who are you";
    peer_->SetScript(script);
    const std::string path = Queued({"a@remote.example"});
    RunSmtpClient(0);
    EXPECT_TRUE(Contains(MainLog(), "Smtp Client, Closing down due to error"));
    EXPECT_TRUE(Sent("QUIT"));
    EXPECT_FALSE(Sent("MAIL FROM: <ann@example.org>"));
    EXPECT_TRUE(fs::exists(path));
}

TEST_P(SmtpClientTest, AMalformedFileIsArchivedAndTheNextSent) {
    const std::string bad = OutQueueDir() + "/Q0001.TMP";
    WriteBytes(bad, SenderField("ann@example.org") + "*RCPT TO:<a@remote.example>\r\n");  // no "!" line
    Queued({"b@remote.example"}, "Q0002.TMP");
    RunSmtpClient(0);
    // The bad file is renamed from Q0001.TMP to A0001.TMP. It is out of the queue, so it cannot
    // hold up Q0002.TMP now or in later runs, and its contents are still there to look at.
    EXPECT_TRUE(fs::exists(OutQueueDir() + "/A0001.TMP"));
    ASSERT_EQ(peer_->Transactions().size(), 1u);
    EXPECT_EQ(peer_->Transactions()[0].rcpts, std::vector<std::string>{"b@remote.example"});
    EXPECT_TRUE(QueueNames().empty());
}

// Holds a lock on a thread of its own until destroyed.
class HeldElsewhere {
public:
    // The thread is needed because the mutex is recursive: a lock taken by the test's own thread
    // would not keep that thread out. The constructor waits for the promise, so the lock is surely
    // held when it returns.
    explicit HeldElsewhere(std::recursive_mutex& m) {
        std::promise<void> taken;
        thread_ = std::thread([&m, &taken, this] {
            std::lock_guard<std::recursive_mutex> lock(m);
            taken.set_value();
            release_.get_future().wait();
        });
        taken.get_future().wait();
    }
    // The release must come before the join, or the join would wait for ever. After the join the
    // mutex is free again, so the next case can start at once.
    ~HeldElsewhere() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

// Whatever stops it, the client posts WM_CLIENT_DONE once, so the cycle's
// count of running clients comes back to 0, and it leaves its locks free.
// Lines that are no reply: a final reply without a code, a greeting of
// continuation lines without end. What the provider did is unknown, so the
// run ends as for a lost connection: the file kept whole, no report.
TEST_P(SmtpClientTest, RepliesWithoutACodeOrEndKeepTheFile) {
    struct Case {
        const char* name;
        // "OK thanks" has no code and "2 fine" has one digit where a reply needs three, so neither
        // says whether the message was taken. With the endless greeting the client does not get as
        // far as MAIL, so no second copy is possible.
        const char* dotReply;
        bool endlessGreeting;
        bool maybeSent;
    } cases[] = {
        {"final reply without a code", "OK thanks", false, true},
        {"final reply of one digit", "2 fine", false, true},
        {"endless greeting", "250 queued", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script;
        script.dotReply = c.dotReply;
        script.endlessGreeting = c.endlessGreeting;
        peer_->SetScript(script);
        const std::string path = Queued({"a@remote.example"});
        const std::string before = ReadBytes(path);

        RunSmtpClient(0);

        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(OutgoingCount(), 1);
        EXPECT_EQ(Count("ann", "Send Mail Failure"), 0);
        // The client no longer knows which reply belongs to which command, so it ends without a
        // QUIT.
        EXPECT_FALSE(Sent("QUIT"));
        EXPECT_TRUE(Contains(MainLog(), "Smtp Client - Protocol error"));
        EXPECT_EQ(Contains(MainLog(), "may be sent twice"), c.maybeSent);
        fs::remove(path);
        fs::remove(Path("QELTA.LOG"));
    }
}

// 552 to RCPT means too many recipients in practice: kept for the next run
// like a 4xx refusal, and nobody is told.
TEST_P(SmtpClientTest, RecipientsRefusedForNowStayQueued) {
    for (const char* reply : {"452 4.5.3 too many recipients", "552 5.5.3 too many recipients"}) {
        SCOPED_TRACE(reply);
        PeerScript script;
        script.rcptReplies = {{"b@remote.example", reply}};
        peer_->SetScript(script);
        const std::string path = Queued({"a@remote.example", "b@remote.example"});

        RunSmtpClient(0);

        // Only b is left in the file. The 552 case shows that the first digit alone does not
        // decide: after the dot the same code is final.
        EXPECT_EQ(ReadBytes(path), SenderField("ann@example.org") + "*RCPT TO:<b@remote.example>\r\n!DATA\r\n" + kText);
        EXPECT_EQ(Count("ann", "Send Mail Failure"), 0);
        EXPECT_EQ(OutgoingCount(), 1);
        fs::remove(path);
        ResetCountersForTesting();
    }
}

// A thread ended by an exception (an allocation failure under a memory
// limit) still says it is done and leaves nothing locked; the failure is
// logged and alerted.
TEST_P(SmtpClientTest, AFailingClientThreadStillEndsAndFreesItsLocks) {
    MainWindow window(clock_);
    ASSERT_TRUE(window.Create());
    // WM_CLIENT_DONE goes to the window set here and is counted below by draining its queue.
    SetMainWindow(&window);
    Queued({"a@remote.example"});
    FailClientThreadsForTesting(true);
    RunSmtpClient(0);
    // Switched off before anything is checked, so that the second run below is a normal one.
    FailClientThreadsForTesting(false);
    int done = 0;
    WindowMessage m;
    while (window.PeekMessage(m)) done += m.message == WM_CLIENT_DONE ? 1 : 0;
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Contains(MainLog(), "SMTP client ended by exception"));
    EXPECT_EQ(Count("postmaster", "The client thread failed"), 1);
    // The file outlived the failed run, and this run sends it.
    RunSmtpClient(0);
    EXPECT_EQ(peer_->Transactions().size(), 1u) << "nothing was left locked";
    // The window is a local of this test, so it is unset before it is destroyed.
    SetMainWindow(nullptr);
}

// A retry count of 0 still makes one attempt.
TEST_P(SmtpClientTest, RetryCountZeroMakesOneAttempt) {
    settings_.ConnectionRetryCount = 0;
    Publish();
    Queued({"a@remote.example"});
    RunSmtpClient(0);
    EXPECT_EQ(peer_->Transactions().size(), 1u);
    EXPECT_TRUE(QueueNames().empty());
}

TEST_P(SmtpClientTest, EveryEndPostsClientDoneOnce) {
    MainWindow window(clock_);
    ASSERT_TRUE(window.Create());
    SetMainWindow(&window);
    // Queued once for all cases: none of them may send or remove it, and the run at the end does.
    Queued({"a@remote.example"});
    struct Case {
        const char* name;
        int connection;
        // The lock another thread holds during the run, or null. It stands for a second client at
        // work or for the queue being in use.
        std::recursive_mutex* held;
        bool noServers;
        const char* logged;
    } cases[] = {
        {"connection out of range", 10, nullptr, false, "Invalid SMTP Client connection - 10 (0 - 9)"},
        {"another client runs", 0, &SmtpClientBusy(), false, "Smtp Client - Already Running"},
        {"the queue is in use", 0, &SmtpQueueLock(), false, "SMTP Queue Locked!"},
        {"no servers", 0, nullptr, true, "No SMTP Servers defined for connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved because one case clears the list; it is put back and published after the run, so
        // that later runs find the server again.
        const auto servers = settings_.Connections[0].SMTPServers;
        if (c.noServers) settings_.Connections[0].SMTPServers.clear();
        Publish();
        {
            // Declared in an inner block, so the lock is given back before the results are checked
            // and before the next case runs.
            std::unique_ptr<HeldElsewhere> holder;
            if (c.held) holder = std::make_unique<HeldElsewhere>(*c.held);
            RunSmtpClient(c.connection);
        }
        settings_.Connections[0].SMTPServers = servers;
        Publish();
        int done = 0;
        WindowMessage m;
        while (window.PeekMessage(m)) done += m.message == WM_CLIENT_DONE ? 1 : 0;
        // The queue was drained to its end, so a message posted twice would show here as 2.
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(Contains(MainLog(), c.logged));
        EXPECT_EQ(peer_->Connections(), 0);
    }
    RunSmtpClient(0);
    EXPECT_EQ(peer_->Transactions().size(), 1u) << "nothing was left locked";
    SetMainWindow(nullptr);
}

TEST_P(SmtpClientTest, HeloNameIsQualified) {
    settings_.HostNameOverride = "qelta-test-no-such-host";
    // A name without a dot gets the first of the local domains, here lan.example; one that has a
    // dot is used as it stands. The settings are passed in directly, so nothing is published.
    settings_.LocalDomains = "lan.example, other.example";
    EXPECT_EQ(HeloName(settings_), "qelta-test-no-such-host.lan.example");
    settings_.HostNameOverride = "mail.example.net";
    EXPECT_EQ(HeloName(settings_), "mail.example.net");
}


// --- TLS and logon toward the provider (the TLS handshakes themselves are
// shown against a real server by the integration tests).

std::string Base64Of(const std::string& text) { return std::string(Base64Encode(text).View()); }

// Adds a user and password to connection 0 and turns on the client's trace, so the tests can check
// both what is sent and what is logged. The tests use TEST_F and so run once each, without
// PIPELINING.
class SmtpClientLogonTest : public SmtpClientTest {
protected:
    void SetUp() override {
        SmtpClientTest::SetUp();
        settings_.LogSmtpClient = 1;
        settings_.Connections[0].SmtpAuthUser = "office";
        settings_.Connections[0].SmtpAuthPassword = "Pw-Secret-1";
        Publish();
    }
    // The extensions must bring their own "250 " prefix, because they form the last line of the
    // EHLO reply after "250-sink.example". The authReplies are the peer's answers during the
    // logon, in order.
    void Offer(const std::string& extensions, std::vector<std::string> authReplies = {}) {
        PeerScript script;
        script.heloReply = "250-sink.example\r\n" + extensions;
        script.authReplies = std::move(authReplies);
        peer_->SetScript(script);
    }
    std::string Trace() const { return ReadBytes(Path("SMTPCLT.LOG")); }
    void ExpectNoSecretAnywhere() {
        // The length is given because the text begins with a NUL; without it the string would be
        // empty. It is 1 + 6 + 1 + 11 = 19 bytes. The checks cover the bare password and both
        // encoded forms, those of AUTH PLAIN and AUTH LOGIN.
        const std::string plain = Base64Of(std::string("\0office\0Pw-Secret-1", 19));
        for (const std::string& text : {Trace(), MainLog()}) {
            EXPECT_FALSE(Contains(text, "Pw-Secret-1"));
            EXPECT_FALSE(Contains(text, plain));
            EXPECT_FALSE(Contains(text, Base64Of("Pw-Secret-1")));
        }
    }
};

TEST_F(SmtpClientLogonTest, NoLogonOverAConnectionWithoutTlsUnlessAllowed) {
    Offer("250 AUTH PLAIN LOGIN", {"235 ok"});
    const std::string path = Queued({"a@remote.example"});

    RunSmtpClient(0);

    // The full list of lines shows that the client leaves after EHLO: neither the logon nor any
    // MAIL goes out, although the peer would have accepted the password.
    EXPECT_EQ(peer_->Lines(), (std::vector<std::string>{"EHLO mail.example.org", "QUIT"}));
    EXPECT_TRUE(fs::exists(path)) << "the message waits for a safe connection";
    EXPECT_TRUE(Contains(MainLog(), "AUTH is configured but the connection has no TLS"));

    // The same file is still queued, and with the setting on, this run logs on and sends it.
    settings_.Connections[0].SmtpAuthWithoutTLS = 1;
    Publish();
    RunSmtpClient(0);

    EXPECT_TRUE(Sent("AUTH PLAIN " + Base64Of(std::string("\0office\0Pw-Secret-1", 19))));
    EXPECT_EQ(peer_->Transactions().size(), 1u);
    EXPECT_FALSE(fs::exists(path));
    // The trace keeps the command but masks what follows it.
    EXPECT_TRUE(Contains(Trace(), ">AUTH PLAIN ****"));
    ExpectNoSecretAnywhere();
}

TEST_F(SmtpClientLogonTest, LoginIsUsedWhenPlainIsNotOffered) {
    settings_.Connections[0].SmtpAuthWithoutTLS = 1;
    Publish();
    // This peer writes the offer as "AUTH=LOGIN", with an equals sign, and the client must
    // recognise that form too. The two 334 replies ask for user and password in turn, and 235
    // accepts them.
    Offer("250 AUTH=LOGIN", {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"});
    Queued({"a@remote.example"});

    RunSmtpClient(0);

    const std::vector<std::string> lines = peer_->Lines();
    // Guards the iterator arithmetic below, which reaches five lines past the beginning.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
              (std::vector<std::string>{"AUTH LOGIN", Base64Of("office"), Base64Of("Pw-Secret-1"),
                                        "MAIL FROM: <ann@example.org>"}));
    EXPECT_EQ(peer_->Transactions().size(), 1u);
    ExpectNoSecretAnywhere();
}

TEST_F(SmtpClientLogonTest, WhatCannotBeHadAsConfiguredStopsBeforeMail) {
    struct Case {
        const char* name;
        // With 1 the connection has to be upgraded by STARTTLS. The first case asks for that from
        // a peer that offers only AUTH.
        uint32_t security;
        const char* extensions;
        std::vector<std::string> authReplies;
        const char* logged;
    } cases[] = {
        {"STARTTLS not offered", 1, "250 AUTH PLAIN", {}, "server does not offer it"},
        {"no usable mechanism", 0, "250 AUTH CRAM-MD5", {}, "neither AUTH PLAIN nor AUTH LOGIN"},
        {"logon refused", 0, "250 AUTH PLAIN", {"535 5.7.8 bad credentials"}, "535 5.7.8 bad credentials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.Connections[0].SmtpSecurity = c.security;
        settings_.Connections[0].SmtpAuthWithoutTLS = 1;
        Publish();
        Offer(c.extensions, c.authReplies);
        const std::string path = Queued({"a@remote.example"});
        // The peer's lines from earlier cases are still in the list, so only those from this index
        // on belong to the run.
        const size_t before = peer_->Lines().size();

        RunSmtpClient(0);

        const std::vector<std::string> lines = peer_->Lines();
        for (size_t i = before; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].rfind("MAIL", 0), 0u) << lines[i];
            // SmtpAuthWithoutTLS is on in all three cases. Even so, a missing STARTTLS must end
            // the run before any logon: that permission does not replace the TLS asked for.
            if (c.security != 0) {
                EXPECT_NE(lines[i].rfind("AUTH", 0), 0u) << lines[i];
            }
        }
        EXPECT_EQ(lines.back(), "QUIT");
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(Contains(MainLog(), c.logged)) << MainLog();
    }
    ExpectNoSecretAnywhere();
}

// Bool() gives false and true, so each TEST_P runs twice, with the suffix OneByOne or Pipelined.
INSTANTIATE_TEST_SUITE_P(Envelope, SmtpClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pipelined" : "OneByOne"; });

}  // namespace
}  // namespace qelta::testing
