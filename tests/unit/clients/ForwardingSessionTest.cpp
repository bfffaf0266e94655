// Tests of the forwarding dialogue against a scripted host: what is sent,
// and how each kind of reply or failure ends it.
#include "clients/ForwardingSession.h"

#include <gtest/gtest.h>

#include "core/CFile.h"
#include "net/Socket.h"
#include "router/QueueFile.h"
#include "unit/clients/ScriptedSmtpPeer.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Holds one forwarding dialogue at a time with a scripted host and checks the lines sent and the
// outcome. Run writes a queue file, reads its envelope, connects, and builds the job from that
// envelope, so the session gets its sender, recipient and text position as read from a file. A 4xx
// reply ends as Temporary and a 5xx reply as Refused. A lost connection is Broken before the text
// is sent, but Unknown afterwards, because the host may have taken the message.
constexpr char kText[] =
    "From: ann@example.org\r\n"
    "Subject: to the branch\r\n"
    "Return-Receipt-To: Ann <ann@example.org>\r\n"
    "\r\n"
    ".\r\n"
    "..two\r\n"
    "last line without its end";

// The text as it goes over the line, before the receiver takes the extra dots off: "." becomes
// ".." and "..two" becomes "...two". The last line gets the line end it lacked, or the closing dot
// would not stand on a line of its own.
constexpr char kSent[] =
    "From: ann@example.org\r\n"
    "Subject: to the branch\r\n"
    "Return-Receipt-To: Ann <ann@example.org>\r\n"
    "\r\n"
    "..\r\n"
    "...two\r\n"
    "last line without its end\r\n";

class ForwardingSessionTest : public DeliveryFixture {
protected:
    // Puts kText behind a complete envelope. The target line is there for the file format only, as
    // Run connects to the peer itself.
    std::string ForwardFile() {
        const std::string path = Path("FQ0001.TMP");
        WriteBytes(path, "*127.0.0.1\r\n" + SenderField("ann@example.org") +
                             "*RCPT TO:<fred@branch.test>\r\n!DATA\n" + kText);
        return path;
    }
    // Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value. The
    // flag behind "accepted" must outlive the call, as the job's callback writes to it.
    ForwardResult Run(ScriptedSmtpPeer& peer, ForwardOptions options, bool* accepted = nullptr) {
        CFile file;
        EXPECT_TRUE(file.Open(ForwardFile().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        QueueEnvelope envelope;
        // Must come before the job is filled: it yields the sender, the recipient command and the
        // place where the text begins.
        EXPECT_TRUE(ReadQueueEnvelope(file, envelope));
        Socket socket;
        EXPECT_TRUE(socket.Create(5, false));
        EXPECT_TRUE(socket.ConnectByName("127.0.0.1", peer.Port()));
        ForwardJob job;
        job.sender = envelope.sender;
        // The first command is the whole RCPT line, passed on as it stands in the file.
        job.rcptLine = envelope.commands.front();
        job.textOffset = envelope.textOffset;
        job.heloName = "mail.example.org";
        job.options = options;
        // Set only on request. The tests use it to see that the callback runs on success and at no
        // other end.
        if (accepted) job.accepted = [accepted] { *accepted = true; };
        ForwardResult result = RunForwardingSession(socket, file, job);
        socket.Close();
        return result;
    }
};

TEST_F(ForwardingSessionTest, SendsTheEnvelopeAndTheStuffedText) {
    ScriptedSmtpPeer peer;
    bool accepted = false;
    const ForwardResult r = Run(peer, {}, &accepted);
    EXPECT_EQ(r.outcome, ForwardOutcome::Sent);
    EXPECT_TRUE(accepted);
    const std::vector<std::string> lines = peer.Lines();
    // Asserted before the lines are indexed; QUIT may follow as a further line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "EHLO mail.example.org");
    EXPECT_EQ(lines[1], "MAIL FROM: <ann@example.org>");
    // Sent exactly as in the queue file, whereas the MAIL line above is put together from the
    // sender address.
    EXPECT_EQ(lines[2], "RCPT TO:<fred@branch.test>");
    EXPECT_EQ(lines[3], "DATA");
    ASSERT_EQ(peer.Transactions().size(), 1u);
    EXPECT_EQ(peer.Transactions()[0].data, kSent);
    EXPECT_EQ(peer.Transactions()[0].rcpts, std::vector<std::string>{"fred@branch.test"});
}

TEST_F(ForwardingSessionTest, HostThatDoesNotKnowEhloGetsHelo) {
    PeerScript script;
    // A 500 to EHLO is no refusal of the mail; the session goes on with HELO on the same
    // connection.
    script.ehloReply = "500 5.5.1 what is EHLO";
    ScriptedSmtpPeer peer(script);
    EXPECT_EQ(Run(peer, {}).outcome, ForwardOutcome::Sent);
    ASSERT_GE(peer.Lines().size(), 2u);
    EXPECT_EQ(peer.Lines()[1], "HELO mail.example.org");
}

TEST_F(ForwardingSessionTest, EachRefusalAndFailureEndsAsItShould) {
    struct Case {
        const char* name;
        PeerScript script;
        ForwardOutcome outcome;
        const char* reply;         // start of the reply kept
        const char* lastCommand;   // start of the last command kept
    };
    // Starts from a script that accepts everything and changes one point, so each case shows just
    // the step that fails.
    auto script = [](auto change) {
        PeerScript s;
        change(s);
        return s;
    };
    // The same two classes of reply are tried at each step of the dialogue. After a bad greeting
    // the last command is empty, because nothing has been sent yet. After the text it is the
    // closing dot, which is kept with a note in place of the message.
    const Case cases[] = {
        {"greeting 421", script([](PeerScript& s) { s.greeting = {"421 busy"}; }), ForwardOutcome::Temporary,
         "421", ""},
        {"greeting 554", script([](PeerScript& s) { s.greeting = {"554 go away"}; }), ForwardOutcome::Refused,
         "554", ""},
        {"MAIL 452", script([](PeerScript& s) { s.mailReply = "452 full"; }), ForwardOutcome::Temporary,
         "452", "MAIL FROM"},
        {"RCPT 550", script([](PeerScript& s) { s.rcptReplies["fred@branch.test"] = "550 5.1.1 unknown"; }),
         ForwardOutcome::Refused, "550 5.1.1 unknown", "RCPT TO:<fred@branch.test>"},
        {"RCPT 451", script([](PeerScript& s) { s.rcptReplies["fred@branch.test"] = "451 later"; }),
         ForwardOutcome::Temporary, "451", "RCPT"},
        {"DATA 554", script([](PeerScript& s) { s.dataReply = "554 no data"; }), ForwardOutcome::Refused,
         "554", "DATA"},
        {"dot 552", script([](PeerScript& s) { s.dotReply = "552 too big"; }), ForwardOutcome::Refused,
         "552", ".    <msg terminator>"},
        {"dot 450", script([](PeerScript& s) { s.dotReply = "450 later"; }), ForwardOutcome::Temporary,
         "450", "."},
        {"closed at MAIL", script([](PeerScript& s) { s.dropAt = "MAIL"; }), ForwardOutcome::Broken, "", "MAIL"},
        // The text fits the socket's buffers: only the missing reply tells.
        {"closed in the text", script([](PeerScript& s) { s.dropAt = "TEXT"; }), ForwardOutcome::Unknown, "",
         "."},
        {"closed before the dot's reply", script([](PeerScript& s) { s.dropAt = "DOT"; }),
         ForwardOutcome::Unknown, "", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, as both script and recorded lines belong to one peer.
        ScriptedSmtpPeer peer(c.script);
        bool accepted = false;
        const ForwardResult r = Run(peer, {}, &accepted);
        EXPECT_EQ(r.outcome, c.outcome);
        // rfind with position 0 tests for a prefix. An empty expected string fits any reply, so
        // the rows for lost connections make no demand here.
        EXPECT_EQ(r.reply.rfind(c.reply, 0), 0u) << r.reply;
        EXPECT_EQ(r.lastCommand.rfind(c.lastCommand, 0), 0u) << r.lastCommand;
        // The callback must stay silent for Unknown too: without a reply there is no proof that
        // the host took the message.
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(peer.Transactions().empty());
    }
}

TEST_F(ForwardingSessionTest, RequiredTlsThatIsNotOfferedSendsNothing) {
    ScriptedSmtpPeer peer;
    ForwardOptions options;
    // The unchanged script offers no STARTTLS, which is all this case needs.
    options.tls = ForwardTls::Required;
    const ForwardResult r = Run(peer, options);
    EXPECT_EQ(r.outcome, ForwardOutcome::Insecure);
    // This text comes from the session and not from the host, which has refused nothing.
    EXPECT_TRUE(Contains(r.reply, "STARTTLS is required"));
    // Not even the sender's address may go out unencrypted.
    for (const std::string& line : peer.Lines()) EXPECT_NE(line.rfind("MAIL", 0), 0u) << line;
    // The connection is still sound, so the session takes its leave properly.
    EXPECT_EQ(peer.Lines().back(), "QUIT");
}

TEST_F(ForwardingSessionTest, HeadOfTheMessage) {
    CFile file;
    ASSERT_TRUE(file.Open(ForwardFile().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    QueueEnvelope envelope;
    ASSERT_TRUE(ReadQueueEnvelope(file, envelope));
    MessageHead head = ReadMessageHead(file, envelope.textOffset, {"Return-Receipt-To"});
    EXPECT_EQ(head.subject, "to the branch");
    EXPECT_EQ(head.receipt, "ann@example.org");
    // The three header lines; reading stops at the empty line, which is not counted.
    EXPECT_EQ(head.lines.size(), 3u);
    // The same open file is read a second time, which works because each call starts from the
    // offset given.
    head = ReadMessageHead(file, envelope.textOffset, {"Disposition-Notification-To"});
    // The message has a receipt field, but under a name that was not asked for.
    EXPECT_EQ(head.receipt, "");
}

}  // namespace
}  // namespace qelta::testing
