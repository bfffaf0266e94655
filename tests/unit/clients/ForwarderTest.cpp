// Tests of what becomes of a forwarding queue file: sent and removed, held
// as "HQ", archived as "AQ" with its reports, put back by the step, and the
// bad-file codes.
#include "clients/Forwarder.h"

#include <gtest/gtest.h>

#include <chrono>

#include "clients/ForwardingTable.h"
#include "router/QueueFile.h"
#include "router/RouterHooks.h"
#include "unit/clients/ScriptedSmtpPeer.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Writes queue files into HouseKeeper, forwards them to a scripted host or a dead port, and judges
// the result by file names, logs, mailboxes and summary events. The prefix tells the state: "FQ"
// waits to be sent, "HQ" is held, "AQ" is archived and "DQ" is kept after sending. The forwarder
// remembers between calls which targets it has reported and when files were put back, so SetUp
// resets that state and the order of calls within a test matters.
constexpr char kText[] =
    "From: ann@example.org\r\n"
    "Subject: to the branch\r\n"
    "Return-Receipt-To: bob@example.org\r\n"
    "\r\n"
    "hello branch\r\n";

// 24 x 3600 x 1000 milliseconds.
constexpr int64_t kDayMs = 86400000;

// The machine's time: the files' own times come from it, not from the fake clock.
int64_t RealNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A port nothing listens on.
uint16_t DeadPort() {
    // The listener is closed when the peer goes out of scope; only its port number is returned.
    ScriptedSmtpPeer peer;
    return peer.Port();
}

class ForwarderTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        settings_.ClientSocketTimeout = 5;
        settings_.ConnectRetryTime = 0;
        settings_.HostNameOverride = "mail.example.org";
        Publish();
        // Changed as a copy and set again, so that the other hooks of the fixture stay in place.
        RouterHooks hooks = *GetRouterHooks();
        // Only the forwarder's own event; reports and receipts write theirs.
        hooks.summaryEvent = [this](int code, std::string_view name, uint64_t) {
            if (code == 8) summary_.push_back(std::string(name));
        };
        SetRouterHooks(hooks);
        fs::create_directories(Path("HouseKeeper"));
        // A target reported in an earlier test would otherwise suppress the notice expected here.
        ResetForwardingStateForTesting();
    }
    // Lays a file out in the order the forwarder reads it: the "*" line with the target and its
    // options, the sender field, one recipient command, then the text after "!DATA".
    std::string Queue(const std::string& target, const std::string& name = "FQ0001.TMP",
                      const std::string& rcpt = "fred@branch.test") {
        const std::string path = Path("HouseKeeper/" + name);
        WriteBytes(path, "*" + target + "\r\n" + SenderField("ann@example.org") + "*RCPT TO:<" + rcpt +
                             ">\r\n!DATA\n" + kText);
        return path;
    }
    std::vector<std::string> Names(const char* pattern) const {
        std::vector<std::string> out;
        for (const std::string& f : Files("HouseKeeper", pattern)) out.push_back(fs::path(f).filename());
        return out;
    }
    // Counts error reports only, so receipts in the same mailbox do not disturb the number. An
    // empty part counts every report.
    size_t Reports(const std::string& user, const std::string& part) const {
        size_t n = 0;
        for (const std::string& m : Mailbox(user))
            if (Contains(m, "QELTA SMTP Forwarding Error") && Contains(m, part)) ++n;
        return n;
    }
    std::vector<std::string> summary_;
};

TEST_F(ForwarderTest, SentFileIsGoneAndLoggedWithReceiptAndSummary) {
    ScriptedSmtpPeer peer;
    ForwardFile(Queue("127.0.0.1:" + std::to_string(peer.Port())));
    // Asserted first: without a delivery the checks below would only report what follows from
    // that.
    ASSERT_EQ(peer.Transactions().size(), 1u);
    EXPECT_TRUE(Names("*.TMP").empty());
    EXPECT_TRUE(Contains(MailLog(), "QELTA forwarded mail to <fred@branch.test> (to the branch)"));
    EXPECT_EQ(summary_, std::vector<std::string>{"QELTA"});
    // The receipt goes to the address in the message's Return-Receipt-To field, bob, and not to
    // the sender ann.
    ASSERT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("bob")[0], "Subject: Transmission Receipt"));
    EXPECT_TRUE(Contains(Mailbox("bob")[0], "The following message has been forwarded onwards"));

    // With KeepFiles set, a sent file is renamed and not removed. One file in all, and that one a
    // "DQ", shows that no second copy is left behind.
    settings_.KeepFiles = 1;
    Publish();
    ForwardFile(Queue("127.0.0.1:" + std::to_string(peer.Port()), "FQ0002.TMP"));
    EXPECT_EQ(Names("*.TMP").size(), 1u);
    EXPECT_EQ(Names("DQ*.TMP").size(), 1u);
}

TEST_F(ForwarderTest, RefusedFileArchivedAndReportedToSenderAndAdministrator) {
    PeerScript script;
    // Only this recipient is refused; greeting, EHLO and MAIL succeed, so RCPT is the last command
    // sent.
    script.rcptReplies["fred@branch.test"] = "550 5.1.1 unknown";
    ScriptedSmtpPeer peer(script);
    ForwardFile(Queue("127.0.0.1:" + std::to_string(peer.Port())));
    EXPECT_EQ(Names("AQ*.TMP").size(), 1u);
    // The archive is the same file renamed. If the "FQ" name stayed, it would be sent again.
    EXPECT_TRUE(Names("FQ*.TMP").empty());
    // Both reports come from one failure: the sender reads the host's reply, the administrator
    // also the command it answered.
    EXPECT_EQ(Reports("ann", "Error:550 5.1.1 unknown"), 1u);
    EXPECT_EQ(Reports("postmaster", "Last command sent: \"RCPT TO:<fred@branch.test>"), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "hello branch"));
    EXPECT_TRUE(Contains(MailLog(), "QELTA could not forward mail to <fred@branch.test>"));
    // A refusal must leave no trace of success, neither in the mail log nor as a summary event.
    EXPECT_FALSE(Contains(MailLog(), "QELTA forwarded mail to"));
    EXPECT_TRUE(summary_.empty());
}

TEST_F(ForwarderTest, UnreachableHostHeldWithOneNoticeThenGivenUpAfterThreeDays) {
    const std::string target = "127.0.0.1:" + std::to_string(DeadPort());
    ForwardFile(Queue(target, "FQ0001.TMP"));
    ForwardFile(Queue(target, "FQ0002.TMP"));
    EXPECT_EQ(Names("HQ*.TMP").size(), 2u);
    // Two files are held but one notice is sent, because the target was already reported with the
    // first.
    EXPECT_EQ(Reports("postmaster", "Message will be retried for up to 3 days"), 1u);
    // The sender hears nothing as long as the message may still get through.
    EXPECT_EQ(Reports("ann", ""), 0u);

    // A connection that works clears the reported target: the next outage is told again.
    ScriptedSmtpPeer peer;
    ForwardFile(Queue("127.0.0.1:" + std::to_string(peer.Port()), "FQ0003.TMP"));
    ForwardFile(Queue(target, "FQ0004.TMP"));
    // One notice from each outage. Without the successful delivery in between the number would
    // stay at 1.
    EXPECT_EQ(Reports("postmaster", "Message will be retried for up to 3 days"), 2u);

    // A file's age runs from its own time stamp to the fake clock, so the clock is set from the
    // machine's time: three days and one minute on, just past the limit.
    clock_.SetNow(RealNowMs() + 3 * kDayMs + 60000);
    // Three files are held by now and any of them will do, as all were written moments ago.
    const std::string held = Path("HouseKeeper/" + Names("HQ*.TMP").front());
    ForwardFile(held);
    // Only the file handed over is given up; the other two are not touched by this call.
    EXPECT_EQ(Names("AQ*.TMP").size(), 1u);
    EXPECT_EQ(Reports("postmaster", "Failed after 3 days of retrying"), 1u);
    EXPECT_EQ(Reports("ann", "Failed after 3 days of retrying"), 1u);
    EXPECT_TRUE(Contains(MainLog(), "SMTP Fwd: Removing "));
}

TEST_F(ForwarderTest, HostWithoutTheRequiredTlsIsHeldAndToldOnce) {
    ScriptedSmtpPeer peer;
    // The option is part of the target line in the file, in the same form as in a forwarding rule.
    const std::string target = "127.0.0.1:" + std::to_string(peer.Port()) + " tls=require";
    ForwardFile(Queue(target, "FQ0001.TMP"));
    ForwardFile(Queue(target, "FQ0002.TMP"));
    // Missing TLS is treated like an outage and not like a refusal: the file is held and may go
    // out once the host offers it.
    EXPECT_EQ(Names("HQ*.TMP").size(), 2u);
    // The message must not have gone out in clear text before the check.
    EXPECT_TRUE(peer.Transactions().empty());
    EXPECT_EQ(Reports("postmaster", "STARTTLS is required by the rule"), 1u);
}

TEST_F(ForwarderTest, BadFilesArchivedWithTheirCode) {
    struct Case {
        const char* name;
        std::string data;
        int code;
    };
    const std::string sender = SenderField("ann@example.org");
    // The codes follow the part that fails: 0 for the forward line, 1 for a sender field that is
    // cut short, 2 for more than one recipient and 3 for none. A queue file carries exactly one
    // recipient.
    const Case cases[] = {
        {"no forward line", sender + "*RCPT TO:<a@b.example>\r\n!DATA\n" + kText, 0},
        {"no sender field", "*host\r\nshort", 1},
        {"no recipient", "*host\r\n" + sender + "!DATA\n" + kText, 3},
        {"two recipients", "*host\r\n" + sender + "*RCPT TO:<a@b.example>\r\n*RCPT TO:<c@b.example>\r\n!DATA\n", 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives FQ0010 to FQ0013. Separate names keep the archived files apart and tie each log
        // line to its own case, as the log grows through the loop.
        const std::string path = Path("HouseKeeper/FQ00" + std::to_string(10 + n++) + ".TMP");
        WriteBytes(path, c.data);
        ForwardFile(path);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(Contains(MainLog(), "Smtp Forward - Bad File " + path + " [Code:" + std::to_string(c.code) +
                                            "]- Skipping"));
    }
    // Each bad file is kept under an "AQ" name for inspection; none is deleted.
    EXPECT_EQ(Names("AQ*.TMP").size(), std::size(cases));
}

TEST_F(ForwarderTest, StepPutsHeldFilesBackOnlyAfterTheDelay) {
    settings_.ForwardRetryDelay = 60;
    Publish();
    // Written under the held name directly, as if left over from an earlier run.
    Queue("host", "HQ0001.TMP");
    Queue("host", "HQ0002.TMP");
    EXPECT_TRUE(ForwardingStep());    // nothing held in this run yet: back at once
    EXPECT_EQ(Names("FQ*.TMP").size(), 2u);
    EXPECT_TRUE(Contains(MainLog(), "SMTP Forwarding - Reset delayed files"));
    // Holds the files again by hand: substr(2) drops the old prefix, so "FQ0001.TMP" becomes
    // "HQ0001.TMP".
    for (const std::string& f : Files("HouseKeeper", "FQ*.TMP"))
        fs::rename(f, Path("HouseKeeper/HQ" + fs::path(f).filename().string().substr(2)));
    EXPECT_FALSE(ForwardingStep());   // just put back: they wait
    EXPECT_EQ(Names("HQ*.TMP").size(), 2u);
    // 61 seconds, just past the delay of 60 counted from the last time files were put back.
    clock_.Advance(61000);
    EXPECT_TRUE(ForwardingStep());
    EXPECT_EQ(Names("FQ*.TMP").size(), 2u);
    // A missing directory means nothing to do and is no error.
    fs::remove_all(Path("HouseKeeper"));
    EXPECT_FALSE(ForwardingStep());
}

}  // namespace
}  // namespace qelta::testing
