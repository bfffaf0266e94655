// Tests of delivery: mailbox files, the outgoing queue, failure reports,
// bounces, monitor copies, MAIL.LOG lines, failed writes, the SMTP server's
// entry, TESTIN and administrator alerts.
#include <dlfcn.h>
#include <cstring>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

#include "core/Log.h"
#include "router/AddressParser.h"
#include "router/TestIn.h"
#include "store/MessageFile.h"
#include "unit/router/DeliveryFixture.h"

namespace {

// The inode of the one directory whose syncs fail (0: none). A failing
// disk shows itself this way after a rename has already been made.
std::atomic<ino_t> g_failDirSync{0};

// While set, every sync ("sync <inode>") and every rename that succeeds
// ("name <target>") is written down in order.
std::atomic<bool> g_recording{false};
// Guards g_events, since the replaced calls below can run on any thread of the program.
std::mutex g_eventsMutex;
std::vector<std::string> g_events;

// Does nothing unless a recording is on. The flag is read before the lock is taken, so file
// operations outside a recording do not contend for the mutex.
void Record(const std::string& event) {
    if (!g_recording) return;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back(event);
}

}  // namespace

// Being defined in the test program, this is found ahead of the C library's function, so the
// delivery code calls it without knowing. It fails with EIO for the one directory chosen in
// g_failDirSync and passes everything else on to the real call.
extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, which is the library's; calling fsync by
    // name would only come back here. The static keeps the pointer after the first lookup.
    static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    // If fstat fails there is no inode to compare or record, but the real sync is still made.
    const bool known = ::fstat(fd, &st) == 0;
    const ino_t failing = g_failDirSync.load();
    // The type is tested too, so that syncs of plain files go through while those of the chosen
    // directory fail.
    if (failing != 0 && known && S_ISDIR(st.st_mode) && st.st_ino == failing) {
        errno = EIO;
        return -1;
    }
    const int r = real(fd);
    // Written down after the sync has succeeded: an event means that the sync was completed, not
    // just asked for.
    if (r == 0 && known) Record("sync " + std::to_string(st.st_ino));
    return r;
}

// Passes the call on and records the new name once it exists. The target is recorded as the caller
// wrote it, and DurableTest compares it with the full path of a directory.
extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    const int r = real(from, to);
    if (r == 0) Record(std::string("name ") + to);
    return r;
}

// As for rename, the target is recorded without toDir, so DurableTest recognises it when the
// caller gives a full path.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    using Rename2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const Rename2 real = reinterpret_cast<Rename2>(::dlsym(RTLD_NEXT, "renameat2"));
    const int r = real(fromDir, from, toDir, to, flags);
    if (r == 0) Record(std::string("name ") + to);
    return r;
}

// An unnamed copy is named by a link; a link to a partial ("~W") name,
// which no reader lists, is not a naming.
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    using Link = int (*)(int, const char*, int, const char*, int);
    static const Link real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "linkat"));
    const int r = real(fromDir, from, toDir, to, flags);
    // Only the last part of the path is tested, or the whole of it when there is no slash:
    // ".../ann/~W1" is left out, ".../ann/I1.TMP" is recorded.
    const char* slash = std::strrchr(to, '/');
    if (r == 0 && std::strncmp(slash ? slash + 1 : to, "~W", 2) != 0) Record(std::string("name ") + to);
    return r;
}

namespace qelta::testing {
namespace {

// Syncs of dir fail while the object lives.
class FailingDirSync {
public:
    // The directory must exist already, because the failure is tied to its inode and not to its
    // path. There is one global inode, so two of these objects must not live at the same time: the
    // end of either one switches the failure off.
    explicit FailingDirSync(const std::string& dir) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        g_failDirSync = st.st_ino;
    }
    ~FailingDirSync() { g_failDirSync = 0; }
    FailingDirSync(const FailingDirSync&) = delete;
    FailingDirSync& operator=(const FailingDirSync&) = delete;
};

// Also serves as expected text: the queue test requires the stored message to end with exactly
// these bytes.
const std::string kMessage =
    "From: Joe <joe@outside.net>\r\nTo: ann@example.org\r\nSubject: Hi\r\n\r\nBody line\r\n";

// Adds to the fixture the two ways mail comes in: Incoming routes a download by its header lines,
// Internal hands over an explicit list of names as the SMTP side does.
class DeliverTest : public DeliveryFixture {
protected:
    // Feeds the header of text to the router as the POP3 client does.
    static void RouteHeader(Router& router, const std::string& text, int server = 0) {
        size_t pos = 0;
        // Stops when the router has finished with the header or the text runs out. For
        // "A\r\n\r\nx" the lines passed are "A" from position 0 and an empty one from position 3,
        // after which position 5 is the body.
        while (router.HeaderActive() && pos <= text.size()) {
            size_t end = text.find("\r\n", pos);
            // A last line without a line end runs to the end of the text; pos then lies beyond the
            // size and the loop ends.
            if (end == std::string::npos) end = text.size();
            router.ProcessHeaderLine(std::string_view(text).substr(pos, end - pos), server, false);
            pos = end + 2;
        }
    }
    // A downloaded message routed on its header and delivered.
    bool Incoming(const std::string& text) {
        Router router;
        RouteHeader(router, text);
        // The file gets the same text behind a four-byte number. The header was fed from the
        // string, so those four bytes did not reach the router.
        return Deliver(router, LocalFile(text), QueueFileType::Local);
    }
    // A message from a LAN client for the given local names.
    bool Internal(const std::string& sender, const std::vector<std::string>& names,
                  const std::string& text, bool* queued = nullptr) {
        // The file is made without recipients; the names go to RouteSmtpMessage separately.
        const std::string path = RemoteFile(sender, {}, text);
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        // The subject is passed in, not taken from the text. That is why tests using this helper
        // look for " subject" in copies and log lines and not for the message's own "Hi".
        return RouteSmtpMessage(file, names, sender, " subject", queued);
    }
    // Cuts off the four-byte number that a mailbox file starts with. The input must have at least
    // four bytes, otherwise substr throws.
    static std::string Text(const std::string& mailboxFile) { return mailboxFile.substr(4); }
    // Files still under a partial name. An empty result shows that no half-written copy was left
    // behind.
    std::vector<std::string> Partials(const std::string& dir) const { return Files(dir, "~W*"); }
};

TEST_F(DeliverTest, IncomingMailForOneLocalUserAndTwoOutsideAddresses) {
    const std::string text =
        "From: Joe <joe@outside.net>\r\nTo: ann@example.org, x@outside.net\r\n"
        "Cc: <y@elsewhere.com>\r\nSubject: Hi\r\n\r\nBody line\r\n";
    ASSERT_TRUE(Incoming(text));
    const auto ann = Mailbox("ann");
    ASSERT_EQ(ann.size(), 1u);
    // The number is the source's; the subject is put back with its own leading space.
    EXPECT_EQ(ann[0],
              Number(77) +
                  "From: Joe <joe@outside.net>\r\nTo: ann@example.org, x@outside.net\r\n"
                  "Cc: <y@elsewhere.com>\r\nSubject:  Hi\r\n\r\nBody line\r\n");
    // The two outside addresses in To and Cc are not sent on: a downloaded message is delivered to
    // the local user and nothing is queued.
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(Partials("ann").empty());
    EXPECT_EQ(IncomingCount(), 1);
    EXPECT_EQ(WaitingCount("ann"), 1);
    EXPECT_TRUE(Contains(MailLog(), "ann : 14/11/2023 22:13:20 - Routed Mail from <joe@outside.net> ( Hi)\r\n"));
    EXPECT_FALSE(Contains(MailLog(), "Routed Mail to"));
}

TEST_F(DeliverTest, TheBodyIsCopiedAsStoredWithOnlyBareLineEndsCompleted) {
    // The body is copied in blocks of 256 KB counted from its start; these
    // put a line end across a block boundary.
    const size_t block = 256 * 1024;
    // One byte short of a block. In full + "\r\n" the CR is the last byte of the first block and
    // the LF the first of the second; in full + "y\n" the bare LF opens the second block. The
    // copier must therefore remember the last byte of the previous block to tell the two apart.
    const std::string full(block - 1, 'x');
    struct Case {
        const char* name;
        std::string body;
        std::string stored;
    };
    // The strings with a NUL are built with their length, 11, since a plain literal would end at
    // the NUL. A last line that ends in CR is given just the LF, and one without any end is given
    // both.
    const Case cases[] = {
        {"crlf lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"bare lf completed", "one\ntwo\r\nthree\n", "one\r\ntwo\r\nthree\r\n"},
        {"lone cr, cr cr lf and nul kept", std::string("a\rb\r\r\nn\0l\r\n", 11),
         std::string("a\rb\r\r\nn\0l\r\n", 11)},
        {"last line without its end", "one\r\nlast", "one\r\nlast\r\n"},
        {"last line ending in cr", "one\r\nlast\r", "one\r\nlast\r\n"},
        {"cr lf across blocks", full + "\r\nnext\r\n", full + "\r\nnext\r\n"},
        {"bare lf starting a block", full + "y\nnext\r\n", full + "y\r\nnext\r\n"},
        {"a line longer than a block", std::string(3 * block, 'z') + "\n",
         std::string(3 * block, 'z') + "\r\n"},
    };
    const std::string head = "To: ann@example.org\r\nSubject: big\r\n\r\n";
    for (const Case& c : cases) {
        ASSERT_TRUE(Incoming(head + c.body)) << c.name;
        const auto ann = Mailbox("ann");
        ASSERT_EQ(ann.size(), 1u) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the case's name and not two bodies
        // of up to 768 KB.
        EXPECT_TRUE(ann[0] == Number(77) + "To: ann@example.org\r\nSubject:  big\r\n\r\n" + c.stored)
            << c.name;
        // Clears the mailbox, because the next case again expects exactly one file in it.
        for (const std::string& f : Files("ann", "I*.TMP")) ::unlink(f.c_str());
    }
}

TEST_F(DeliverTest, InternalMailForThreeRemoteRecipientsSharesOneQueueFile) {
    Router router;
    router.SetSender("ann");
    for (const char* r : {"joe@outside.net", "kim@outside.net", "lee"}) router.ForceRecipient(r, true);
    bool queued = false;
    ASSERT_TRUE(Deliver(router, RemoteFile("ann", {}, kMessage), QueueFileType::Remote, &queued));
    EXPECT_TRUE(queued);
    const auto q = Queue();
    ASSERT_EQ(q.size(), 1u);
    std::string sender = "ann@example.org";
    // The queue file begins with a sender field of 100 bytes filled up with NULs: here 15
    // characters and 85 NULs. The recipient lines start right behind it.
    sender.resize(100, '\0');
    EXPECT_EQ(q[0], sender +
                        "*RCPT TO:<joe@outside.net>\r\n*RCPT TO:<kim@outside.net>\r\n"
                        "*RCPT TO:<lee@example.org>\r\n!DATA\n" +
                        kMessage);
    EXPECT_EQ(OutgoingCount(), 1);
    EXPECT_TRUE(Partials("OutQueue").empty());
}

TEST_F(DeliverTest, ComposedMessagesInMailboxAndQueue) {
    // Makes ann the recipient and Mailer_Daemon the sender. The remote recipient added next lets
    // one DeliverText call produce both stored forms, a mailbox file and a queue file.
    Router router("ann", "Mailer_Daemon", true);
    router.ForceRecipient("joe@outside.net", false);
    const std::vector<std::string> lines{"line one", "line two"};
    ComposedMessage m;
    m.subject = "Notice";
    m.text = "Hello";
    // The message holds a pointer to the lines, so the vector has to live until DeliverText has
    // returned.
    m.lines = &lines;
    m.replyTo = "help@example.org";
    m.boundary = "XYZ";
    ASSERT_TRUE(router.DeliverText(m));
    // The body is the same in both files. Their headers differ in the order of From and Reply-To,
    // in the form of the To line and in the spaces around the "=" of the boundary, so each header
    // is spelled out in full below.
    const std::string body =
        "Hello\r\n\r\n" + std::string(39, '-') + "\r\nline one\r\nline two\r\n";
    const auto ann = Mailbox("ann");
    ASSERT_EQ(ann.size(), 1u);
    EXPECT_EQ(Text(ann[0]),
              "Reply-To: help@example.org\r\nFrom: Mailer_Daemon@example.org\r\nTo: <ann>\r\n"
              "Subject: Notice\r\nDate: Tue, 14 Nov 2023 22:13:20 -0000\r\n"
              "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"XYZ\"\r\n\r\n" +
                  body);
    const auto q = Queue();
    ASSERT_EQ(q.size(), 1u);
    // A report of the alert sender: empty envelope sender.
    EXPECT_EQ(q[0], std::string(100, '\0') +
                        "*RCPT TO:<joe@outside.net>\r\n!DATA\n"
                        "From: Mailer_Daemon@example.org\r\nReply-To: help@example.org\r\n"
                        "To: <joe@outside.net>\r\nSubject: Notice\r\n"
                        "Date: Tue, 14 Nov 2023 22:13:20 -0000\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary = \"XYZ\"\r\n\r\n" +
                        body);
    EXPECT_TRUE(Contains(MailLog(), "Mailer_Daemon : 14/11/2023 22:13:20 - Routed Mail to <ann> (Notice)"));
}

// One row of the table for mail to the unknown user fred: the settings and sender that go in, and
// what each place should hold afterwards. An empty subject is checked too, as a mailbox that must
// stay empty.
struct UnknownReportCase {
    const char* name;
    const char* mode;
    bool bounce;
    bool internal;
    const char* sender;
    const char* postmasterSubject;   // "" for no message
    const char* senderMailbox;       // local sender's report subject, "" none
    bool bounceQueued;
    const char* bobSubject;          // the error recipient's copy (NormalMail)
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const UnknownReportCase& c, std::ostream* os) { *os << c.name; }

class UnknownReportTest : public DeliverTest,
                          public ::testing::WithParamInterface<UnknownReportCase> {};

// Sends one message to fred, who does not exist, and then looks in all the places a report could
// go: the postmaster, the local sender ann, the outgoing queue and bob. Looking in all four
// catches a report sent twice as well as one that is missing.
TEST_P(UnknownReportTest, Reports) {
    const UnknownReportCase& c = GetParam();
    settings_.UnknownIncomingRecipient = c.mode;
    settings_.Bounce = c.bounce;
    // bob is named as the error recipient just for NormalMail. In the ErrorMail rows the notice
    // has to find the postmaster without that setting.
    if (SameName(c.mode, "NormalMail")) settings_.UnknownErrorsTo = "bob";
    // Must come before the message is sent, so that the router works with this row's settings.
    Publish();
    const std::string text = std::string("From: ") + c.sender +
                             "\r\nTo: fred@example.org\r\nSubject: Hi\r\n\r\nSecret body\r\n";
    if (c.internal)
        ASSERT_TRUE(Internal(c.sender, {"fred"}, text));
    else
        ASSERT_TRUE(Incoming(text));

    const auto pm = Mailbox("postmaster");
    // Tests the first character, so an empty string means that no message is expected.
    if (*c.postmasterSubject) {
        ASSERT_EQ(pm.size(), 1u);
        EXPECT_TRUE(Contains(pm[0], std::string("Subject: ") + c.postmasterSubject + "\r\n"));
        EXPECT_TRUE(Contains(pm[0], "non-existent user \"fred\""));
        EXPECT_TRUE(Contains(pm[0], "Secret body"));   // the whole message is attached
    } else {
        EXPECT_TRUE(pm.empty());
    }
    const auto ann = Mailbox("ann");
    if (*c.senderMailbox) {
        ASSERT_EQ(ann.size(), 1u);
        EXPECT_TRUE(Contains(ann[0], std::string("Subject: ") + c.senderMailbox + "\r\n"));
        EXPECT_TRUE(Contains(ann[0], "User \"fred\" does not exist locally!"));
    } else {
        EXPECT_TRUE(ann.empty());
    }
    const auto q = Queue();
    ASSERT_EQ(q.size(), c.bounceQueued ? 1u : 0u);
    if (c.bounceQueued) {
        // The null sender is the usual mark of a bounce in SMTP: it leaves no address to which a
        // further failure could be reported, so bounces cannot answer each other.
        EXPECT_EQ(q[0].substr(0, 100), std::string(100, '\0'));   // empty envelope sender
        EXPECT_TRUE(Contains(q[0], "*RCPT TO:<joe@outside.net>\r\n"));
        EXPECT_TRUE(Contains(q[0], "Subject: Mail Delivery Failure\r\n"));
        EXPECT_TRUE(Contains(q[0], "Recipient: \"fred\" is unrecognised."));
        EXPECT_TRUE(Contains(q[0], "postmaster@example.org"));
        EXPECT_TRUE(Contains(q[0], "To: fred@example.org\r\n"));
        EXPECT_FALSE(Contains(q[0], "Secret body"));   // only the header goes back
    }
    const auto bob = Mailbox("bob");
    if (*c.bobSubject) {
        ASSERT_EQ(bob.size(), 1u);
        // The expected subject " Hi" brings its own leading space, so the text looked for has two
        // spaces after the colon.
        EXPECT_TRUE(Contains(bob[0], std::string("Subject: ") + c.bobSubject));
        EXPECT_TRUE(Contains(bob[0], "Secret body"));
    } else {
        EXPECT_TRUE(bob.empty());
    }
}

// A bounce is queued when bouncing is on, the mail came from outside and the sender is not a
// mailer daemon. Internal mail is reported to its sender's own mailbox even with bouncing on,
// unless the sender is a daemon; then the postmaster gets the notice.
const UnknownReportCase kUnknownReportCases[] = {
    {"IncomingErrorMail", "ErrorMail", false, false, "joe@outside.net",
     "QELTA Alert - Non-existent user", "", false, ""},
    {"IncomingErrorMailWithBounce", "ErrorMail", true, false, "joe@outside.net",
     "QELTA Alert - Non-existent user", "", true, ""},
    {"IncomingNormalMailWithBounce", "NormalMail", true, false, "joe@outside.net", "", "", true,
     " Hi"},
    {"NoBounceToAMailerDaemon", "ErrorMail", true, false, "MAILER-DAEMON@outside.net",
     "QELTA Alert - Non-existent user", "", false, ""},
    {"InternalTellsTheSender", "ErrorMail", true, true, "ann@example.org", "",
     "QELTA Alert - Mail Delivery Failure", false, ""},
    {"InternalFromADaemonGoesToTheErrorRecipient", "ErrorMail", false, true,
     "Mailer_Daemon@example.org", "QELTA Alert - Non-existent user", "", false, ""},
};

// The row's name becomes part of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Unknown, UnknownReportTest, ::testing::ValuesIn(kUnknownReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeliverTest, MessagesWithoutRecipients) {
    struct Case {
        const char* name;
        const char* mode;
        bool internal;
        const char* sender;
        const char* mailbox;
        const char* expected;   // "" when that mailbox gets nothing
    } cases[] = {
        {"IncomingErrorMail", "ErrorMail", false, "joe@outside.net", "postmaster",
         "create a QELTA \r\nMapping from the 'TO:' field"},
        {"IncomingNormalMail", "NormalMail", false, "joe@outside.net", "postmaster",
         "Subject: Hi\r\n\r\nBody line"},   // the message itself
        {"InternalToTheSender", "ErrorMail", true, "ann", "ann",
         "Attempting to deliver mail with no recipients."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.UnknownIncomingRecipient = c.mode;
        Publish();
        // Both mailboxes are emptied, so that the count of one below belongs to this case alone.
        for (const std::string& f : Files("postmaster")) fs::remove(f);
        for (const std::string& f : Files("ann")) fs::remove(f);
        // The router is given a sender and a subject but no recipient, which is the condition
        // being tested.
        Router router;
        router.SetSender(c.sender);
        router.SetSubjectText(" Hi");
        ASSERT_TRUE(Deliver(router, c.internal ? RemoteFile(c.sender, {}, kMessage) : LocalFile(kMessage),
                            c.internal ? QueueFileType::Remote : QueueFileType::Local));
        const auto box = Mailbox(c.mailbox);
        ASSERT_EQ(box.size(), 1u);
        EXPECT_TRUE(Contains(box[0], c.expected));
    }
    // Handled mail (dropped on purpose) is not reported.
    for (const std::string& f : Files("postmaster")) fs::remove(f);
    // No recipient here either, but marked as handled. Delivery succeeds and leaves a line in the
    // main log instead of a report to the postmaster.
    Router handled;
    handled.SetHandled();
    ASSERT_TRUE(Deliver(handled, LocalFile(kMessage), QueueFileType::Local));
    EXPECT_TRUE(Mailbox("postmaster").empty());
    EXPECT_TRUE(Contains(MainLog(), "Message with no recipients - but valid"));
}

TEST_F(DeliverTest, ErrorsToNamingADeletedUserFallsBackOnceWithAnAlert) {
    settings_.UnknownErrorsTo = "gone";
    Publish();
    // Two messages, because the fallback is needed for both but the alert about the missing
    // mailbox must be sent just for the first.
    ASSERT_TRUE(Incoming("From: joe@outside.net\r\nTo: fred@example.org\r\n\r\nx\r\n"));
    ASSERT_TRUE(Incoming("From: joe@outside.net\r\nTo: fred@example.org\r\n\r\ny\r\n"));
    const auto pm = Mailbox("postmaster");
    ASSERT_EQ(pm.size(), 3u);   // one alert, two notices
    int alerts = 0;
    for (const std::string& m : pm) alerts += Contains(m, "Subject: QELTA - Router problem\r\n");
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "The mailbox (gone) which should receive"));
    // Asked directly, the error recipient is the fallback mailbox and not the configured "gone".
    EXPECT_EQ(ErrorRecipient(), "postmaster");
}

// A report with nowhere to go is not a failure of the message it is about:
// the message would be refused for ever. It is logged (and alerted, but the
// alert has nowhere to go either here).
TEST_F(DeliverTest, ReportsWithNowhereToGoEndLoggedAndAlerted) {
    // Points the default user at a name without a mailbox, so that neither the notice nor the
    // alert about it can be stored.
    settings_.DefaultUser = "nobody";
    Publish();
    EXPECT_TRUE(Incoming("From: joe@outside.net\r\nTo: fred@example.org\r\n\r\nx\r\n"));
    EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "not sent - no mailbox can take it"));
    // The message counts as dealt with although nothing was stored, so the incoming count stays at
    // zero.
    EXPECT_EQ(IncomingCount(), 0);
}

TEST_F(DeliverTest, ACopyThatCannotBeWrittenFailsTheDeliveryAndKeepsTheSource) {
    // ann's mailbox cannot be a directory: a file stands in its place.
    WriteBytes(Path("ann"), "not a directory");
    const std::string source = LocalFile(
        "From: joe@outside.net\r\nTo: ann@example.org, bob@example.org\r\nSubject: Hi\r\n\r\nx\r\n");
    Router router;
    // Skips the file's four-byte number, which is not part of the header.
    RouteHeader(router, ReadBytes(source).substr(4));
    // One failed copy fails the whole delivery, even though bob's copy is written. The caller
    // learns from this result that the source is still needed.
    EXPECT_FALSE(Deliver(router, source, QueueFileType::Local));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(Mailbox("bob").size(), 1u);   // the others are not affected
    EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "Local Distribute to ann Failed"));
    EXPECT_TRUE(Contains(MailLog(), "ann : "));
    const auto pm = Mailbox("postmaster");
    // The failure is also reported to the postmaster, as a single alert with the same text as the
    // error log.
    ASSERT_EQ(pm.size(), 1u);
    EXPECT_TRUE(Contains(pm[0], "Subject: QELTA - Router problem\r\n"));
    EXPECT_TRUE(Contains(pm[0], "Local Distribute to ann Failed"));

    // A queue directory that cannot be used fails the delivery too.
    WriteBytes(Path("OutQueue"), "not a directory");
    // OutQueue has just become a plain file. Dropping what is cached about directories makes the
    // next delivery meet the changed state on disk.
    ResetMailboxCacheForTesting();
    Router remote;
    remote.SetSender("bob");
    remote.ForceRecipient("joe@outside.net", true);
    // Starts as true, so the failing call has to clear it; a call that left it alone would be
    // noticed.
    bool queued = true;
    EXPECT_FALSE(Deliver(remote, RemoteFile("bob", {}, kMessage), QueueFileType::Remote, &queued));
    EXPECT_FALSE(queued);
    EXPECT_EQ(OutgoingCount(), 0);
}

TEST_F(DeliverTest, AWriteThatFailsHalfwayLeavesNoFileBehind) {
    std::string big = "From: joe@outside.net\r\nTo: ann@example.org\r\n\r\n";
    while (big.size() < 200000) big += std::string(70, 'x') + "\r\n";
    // Over 200000 bytes, twice the limit set below, so the write of ann's copy breaks off after it
    // has begun and not when the file is opened.
    const std::string source = LocalFile(big);
    Router router;
    RouteHeader(router, big);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {}, previous {};
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with EFBIG, and that is the error the delivery code has to handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal action have been restored, so
    // the checks themselves run under normal conditions.
    const bool ok = Deliver(router, source, QueueFileType::Local);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Mailbox("ann").empty());
    EXPECT_TRUE(Partials("ann").empty());
    EXPECT_EQ(IncomingCount(), 1);   // only the alert reached the postmaster
    // The source is unchanged: the text and the four bytes of its number.
    EXPECT_EQ(ReadBytes(source).size(), big.size() + 4);
}

TEST_F(DeliverTest, AFileWhoseDirectoryCannotBeSyncedIsNotDelivered) {
    // The name would not survive a crash: it is taken back, and the caller
    // keeps its source instead of being told the message is safe.
    ASSERT_TRUE(MakeDirectories(Path("ann")));
    const std::string source = LocalFile(
        "From: joe@outside.net\r\nTo: ann@example.org, bob@example.org\r\nSubject: Hi\r\n\r\nx\r\n");
    Router router;
    // Routing is finished before the failure is switched on, so the failing sync affects the
    // delivery alone.
    RouteHeader(router, ReadBytes(source).substr(4));
    {
        // The scope ends the failure before the checks. ann's directory was made beforehand
        // because the object needs its inode.
        FailingDirSync failing(Path("ann"));
        EXPECT_FALSE(Deliver(router, source, QueueFileType::Local));
    }
    EXPECT_TRUE(Mailbox("ann").empty());
    EXPECT_EQ(WaitingCount("ann"), 0);   // counted as it was named, and taken back
    EXPECT_TRUE(Partials("ann").empty());
    // bob's directory has another inode, so its syncs succeed and his copy stays.
    EXPECT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "Local Distribute to ann Failed"));

    // The same for the outgoing queue: nothing queued, nothing counted.
    ASSERT_TRUE(MakeDirectories(Path("OutQueue")));
    Router remote;
    remote.SetSender("bob");
    remote.ForceRecipient("joe@outside.net", true);
    // True beforehand, so that the failed delivery must set it to false.
    bool queued = true;
    {
        FailingDirSync failing(Path("OutQueue"));
        EXPECT_FALSE(
            Deliver(remote, RemoteFile("bob", {}, kMessage), QueueFileType::Remote, &queued));
    }
    EXPECT_FALSE(queued);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(Partials("OutQueue").empty());
    EXPECT_EQ(OutgoingCount(), 0);
}

// The promise behind "stored": a copy's bytes are on disk before its name
// appears, and its name is on disk before the caller is told. Each way of
// writing a message file is held to it.
struct DurableCase;

// Runs the rows of kDurableCases as tests with the whole delivery fixture. DurableCase is just
// declared at this point: its deliver function takes a DurableTest, so each type needs the other's
// name first.
class DurableTest : public DeliverTest, public ::testing::WithParamInterface<DurableCase> {
public:
    // Public so that the table of cases below can use them.
    using DeliverTest::Incoming;
    using DeliverTest::Deliver;
    using DeliverTest::Internal;
    using DeliverTest::Path;
    using DeliverTest::RemoteFile;
    using DeliverTest::User;
};

// One way of storing a message. deliver returns whether the message was stored, and dir, relative
// to the test's directory, is where the finished name must appear.
struct DurableCase {
    const char* name;
    const char* dir;   // where the copy is named
    std::function<bool(DurableTest&)> deliver;
};

void PrintTo(const DurableCase& c, std::ostream* os) { *os << c.name; }

// The rows enter through different doors: routed header lines, a list of SMTP names, composed
// text, a direct mailbox delivery, the outgoing queue and a file reserved by an autoresponder. A
// new way of writing message files needs a row here to be held to the same order.
const DurableCase kDurableCases[] = {
    {"Download", "ann",
     [](DurableTest& t) {
         return t.Incoming("From: joe@outside.net\r\nTo: ann@example.org\r\n\r\nx\r\n");
     }},
    {"SmtpMessage", "ann", [](DurableTest& t) { return t.Internal("bob", {"ann"}, kMessage); }},
    {"ComposedMessage", "ann",
     [](DurableTest&) {
         Router router("ann", "Mailer_Daemon", true);
         ComposedMessage m;
         m.subject = "Notice";
         m.text = "Hello";
         return router.DeliverText(m);
     }},
    {"StoreDelivery", "ann",
     [](DurableTest& t) { return DeliverToMailbox(t.User("ann"), 0, "text\r\n"); }},
    {"QueuedMessage", "OutQueue",
     [](DurableTest& t) {
         Router router;
         router.SetSender("bob");
         router.ForceRecipient("joe@outside.net", true);
         return t.Deliver(router, t.RemoteFile("bob", {}, kMessage), QueueFileType::Remote);
     }},
    {"HeldByAnAutoresponder", "ann",
     [](DurableTest& d) {
         const std::string held = d.Path("ann/R1.TMP");
         EXPECT_TRUE(MakeDirectories(d.Path("ann")));
         // The presence of this file makes the router ask the autoresponder hook about ann's copy.
         WriteBytes(d.Path("ann/autorespond.txt"), "Thanks\n");
         WriteBytes(held, "");
         RouterHooks hooks;
         // Captures the path by value, since the hook stays installed after this function and its
         // local string are gone.
         hooks.autoresponder = [held](const UserRecord&, CFile&, QueueFileType,
                                      const std::string&, const std::string&,
                                      const std::string&, std::string& file,
                                      std::function<void(bool)>&) {
             // Names the reserved file as the place for the copy. The false returned next means
             // that the copy is to be kept and not discarded.
             file = held;
             return false;
         };
         SetRouterHooks(hooks);
         return d.Incoming("From: joe@outside.net\r\nTo: ann@example.org\r\n\r\nx\r\n");
     }},
};

TEST_P(DurableTest, ACopyIsSyncedBeforeItIsNamedAndItsNameBeforeDeliveryReturns) {
    // Made before the recording starts, so that a first creation of the directory is not mixed up
    // with the steps of the message.
    ASSERT_TRUE(MakeDirectories(Path(GetParam().dir)));
    {
        // The lock is given up again before delivery begins. Record takes the same mutex, which is
        // not recursive, so holding it during the delivery would block the first recorded call.
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        g_events.clear();
    }
    g_recording = true;
    // Kept in a variable so that the recording is switched off before a failed assertion can leave
    // the test.
    const bool ok = GetParam().deliver(*this);
    g_recording = false;
    ASSERT_TRUE(ok);
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const std::string dir = Path(GetParam().dir) + "/";
    struct stat dirStat {};
    ASSERT_EQ(::stat(dir.c_str(), &dirStat), 0);
    // Syncs are recorded by inode because a descriptor has no name to record; the directory's
    // inode is what links them to the path.
    const std::string dirSync = "sync " + std::to_string(dirStat.st_ino);
    int named = 0;
    for (size_t i = 0; i < g_events.size(); ++i) {
        // Searching backwards from position 0 is a test for a prefix: events that do not name
        // something under this directory are passed over.
        if (g_events[i].rfind("name " + dir, 0) != 0) continue;
        const std::string target = g_events[i].substr(5);
        // A further slash means that the target lies in a subdirectory, which is not the directory
        // whose sync is checked.
        if (target.find('/', dir.size()) != std::string::npos) continue;
        ++named;
        struct stat st {};
        // A rename or link keeps the inode, so the finished name leads to the sync made earlier
        // under the temporary name or none.
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << target;
        const std::string fileSync = "sync " + std::to_string(st.st_ino);
        // Splits the record at the naming. With file inode 12 and directory inode 7, "sync 12",
        // "name .../I1.TMP", "sync 7" passes. With "sync 12" behind the name the first check
        // fails, and without a later "sync 7" the second does.
        const auto begin = g_events.begin(), at = begin + static_cast<std::ptrdiff_t>(i);
        EXPECT_NE(std::find(begin, at, fileSync), at) << target << ": named before it was synced";
        EXPECT_NE(std::find(at + 1, g_events.end(), dirSync), g_events.end())
            << target << ": its directory was not synced after it was named";
    }
    // Without this a delivery that named nothing would pass, as the loop would have had nothing to
    // check.
    EXPECT_GE(named, 1);
}

INSTANTIATE_TEST_SUITE_P(Deliver, DurableTest, ::testing::ValuesIn(kDurableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeliverTest, ForwardedRecipientsGetTheirOwnFile) {
    RouterHooks hooks;
    // Marks kim's address as forwarded; joe's stays ordinary remote mail. One message therefore
    // has to be split over two files.
    hooks.isForwarded = [](std::string_view a, uint32_t) { return SameName(a, "kim@branch.net"); };
    // Supplies both the server to connect to and a different address to send to. The second
    // replaces kim's address in the envelope, as the recipient line checked below shows.
    hooks.forwardingRoute = [](std::string_view, std::string& target, std::string& sendAs) {
        target = "mail.branch.net:2525";
        sendAs = "kim@inside.branch.net";
        return true;
    };
    SetRouterHooks(hooks);
    Router router("joe@outside.net", "QELTA", true);
    router.ForceRecipient("kim@branch.net", false);
    ASSERT_EQ(Describe(router), "joe@outside.net(remote) kim@branch.net(forwarded)");
    ASSERT_TRUE(router.DeliverText("Notice", "Text"));
    const auto q = Queue();
    ASSERT_EQ(q.size(), 1u);
    // The envelope is split, the header is not: joe's file has no recipient line for kim, yet its
    // To header still names both.
    EXPECT_FALSE(Contains(q[0], "*RCPT TO:<kim@branch.net>"));
    EXPECT_TRUE(Contains(q[0], "To: <joe@outside.net>,\r\n        <kim@branch.net>\r\n"));
    const auto fq = Files("HouseKeeper", "FQ*.TMP");
    ASSERT_EQ(fq.size(), 1u);
    const std::string f = ReadBytes(fq[0]);
    std::string sender = "QELTA@example.org";
    sender.resize(100, '\0');
    // The forwarding file puts one line before the usual layout: "*", the server with its port and
    // a line end, 23 bytes in all. The 100-byte sender field follows from offset 23.
    EXPECT_EQ(f.substr(0, 23), "*mail.branch.net:2525\r\n");
    EXPECT_EQ(f.substr(23, 100), sender);
    EXPECT_TRUE(Contains(f, "*RCPT TO:<kim@inside.branch.net>\r\n!DATA\n"));
    EXPECT_EQ(OutgoingCount(), 1);   // forwarding files are not outgoing mail
}

TEST_F(DeliverTest, BounceTextFromBounceMsg) {
    settings_.Bounce = 1;
    Publish();
    // Covers the substitutions: %1 becomes the recipient's name, %2 the domain and %% a single
    // percent sign. The % of the unknown %x is dropped, while the one at the end of the line
    // stays.
    std::string file = "Sorry, %1 is not here (try %2).\r\n100%% sure, %x%\r\n";
    // With its line end each filler line takes 92 bytes. The file is filled to at least 6000,
    // beyond the 5000 bytes that limit the text.
    const std::string filler(90, 'f');
    while (file.size() < 6000) file += filler + "\r\n";
    WriteBytes(Path("bounce.msg"), file);
    ASSERT_TRUE(Incoming("From: joe@outside.net\r\nTo: fred@example.org\r\n\r\nx\r\n"));
    const auto q = Queue();
    ASSERT_EQ(q.size(), 1u);
    // Cuts out the text between the blank line after the report's header and the line end in front
    // of the dashed rule.
    const size_t start = q[0].find("\r\n\r\n") + 4;
    const size_t end = q[0].find("\r\n---------------------------------------\r\n");
    const std::string text = q[0].substr(start, end - start);
    EXPECT_EQ(text.substr(0, 59), "Sorry, fred is not here (try example.org).\r\n100% sure, x%\r\n");
    // 59 + 52 * 92 bytes leave 157 of the 5000: one more 90-byte line would
    // leave fewer than 100. The text then ends with its own line end.
    EXPECT_EQ(text.size(), 59u + 52 * 92 + 2);
    // The last 94 bytes are one whole filler line of 92 and the extra line end, so the cut falls
    // between lines and not inside one.
    EXPECT_EQ(text.substr(text.size() - 94), filler + "\r\n\r\n");
}

TEST_F(DeliverTest, MonitorCopies) {
    // Incoming mail is set in the low half and internal mail in the high half, with 1 for Selected
    // and 2 for All.
    settings_.Monitoring = 0x10001;   // Selected for incoming, Selected for internal
    settings_.MonitoringTarget = "postmaster";
    Publish();
    UserRecord ann = User("ann"), bob = User("bob"), pm = User("postmaster");
    // The postmaster is monitored as well as being the target, so a copy that was itself monitored
    // would show up as a second file.
    ann.Options = bob.Options = pm.Options = kUserMonitorMessages;
    SetUsers({pm, ann, bob, User("cy")});

    ASSERT_TRUE(Incoming("From: joe@outside.net\r\nTo: ann@example.org, bob@example.org\r\n"
                         "Subject: Hi\r\n\r\nx\r\n"));
    auto box = Mailbox("postmaster");
    ASSERT_EQ(box.size(), 1u);   // the copy itself is not monitored again
    EXPECT_TRUE(Contains(box[0], "Subject: {Mon-Incoming-Mult}  Hi\r\n"));
    // Two monitored recipients share one copy, which lists both of them and is marked "Mult" in
    // its subject.
    EXPECT_TRUE(Contains(box[0], "X-Monitor-Recipient: ann\r\nX-Monitor-Recipient: bob\r\n"));

    for (const std::string& f : Files("postmaster")) fs::remove(f);
    ASSERT_TRUE(Incoming("From: joe@outside.net\r\nTo: cy@example.org\r\nSubject: Hi\r\n\r\nx\r\n"));
    EXPECT_TRUE(Mailbox("postmaster").empty());   // cy is not monitored

    // The low half is now zero and the high half 2. cy does not have the monitoring option, yet as
    // the sender of internal mail is named in the copy.
    settings_.Monitoring = 0x20000;   // All for internal mail
    Publish();
    ASSERT_TRUE(Internal("cy@example.org", {"ann"}, kMessage));
    box = Mailbox("postmaster");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(Contains(box[0], "Subject: {Mon-Internal}  subject\r\n"));
    EXPECT_TRUE(Contains(box[0], "X-Monitor-Recipient: cy\r\n"));
}

TEST_F(DeliverTest, MailerDaemonCopyForTheCommandProcessor) {
    const std::string text = "From: ann@example.org\r\nTo: Mailer_Daemon\r\n\r\nhelp\r\n";
    // Until the command processor exists, the name is an unknown user.
    ASSERT_TRUE(Internal("ann@example.org", {"Mailer_Daemon"}, text));
    EXPECT_TRUE(Files("HouseKeeper", "MD*.TMP").empty());
    ASSERT_EQ(Mailbox("ann").size(), 1u);

    RouterHooks hooks;
    // With a command processor present, the name stops being an unknown user. The next call writes
    // it in lower case, so the match must ignore case.
    hooks.mailerDaemon = true;
    SetRouterHooks(hooks);
    bool queued = true;
    ASSERT_TRUE(Internal("ann@example.org", {"mailer_daemon", "bob"}, text, &queued));
    // Neither the command file nor bob's copy is outgoing mail, so the flag, true before the call,
    // must come back false.
    EXPECT_FALSE(queued);
    const auto md = Files("HouseKeeper", "MD*.TMP");
    ASSERT_EQ(md.size(), 1u);
    EXPECT_EQ(ReadBytes(md[0]), ReadBytes(Path("T1.TMP")));   // byte for byte
    EXPECT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(Contains(MailLog(), "ann@example.org : 14/11/2023 22:13:20 - Routed Mail to <bob> ( subject)"));
}

TEST_F(DeliverTest, TestInRoutesPopInTstLikeADownload) {
    const std::string text =
        "From: joe@outside.net\r\nTo: ann@example.org, bob@example.org\r\n"
        "Cc: fred@example.org\r\nSubject: Test\r\n\r\nbody\r\n";
    // The file starts with the number 0, and the copies must not carry it over.
    WriteBytes(Path("PopIn.Tst"), Number(0) + text);
    ASSERT_TRUE(RunTestIn());
    for (const char* user : {"ann", "bob"}) {
        const auto box = Mailbox(user);
        ASSERT_EQ(box.size(), 1u) << user;
        EXPECT_NE(box[0].substr(0, 4), Number(0));   // a number of its own
        EXPECT_TRUE(Contains(box[0], "\r\n\r\nbody\r\n"));
    }
    const auto pm = Mailbox("postmaster");
    ASSERT_EQ(pm.size(), 1u);
    EXPECT_TRUE(Contains(pm[0], "Subject: QELTA Alert - Non-existent user\r\n"));
    // The input stays in place, so it has to be removed before the run without one below.
    EXPECT_TRUE(fs::exists(Path("PopIn.Tst")));
    EXPECT_TRUE(Partials("").empty());

    fs::remove(Path("PopIn.Tst"));
    EXPECT_TRUE(RunTestIn());   // nothing to do
}

TEST_F(DeliverTest, AlertsAndUnreadableFilesReachTheDefaultUser) {
    // Sends an alert directly; the missing file below causes the second. They cover both subjects,
    // "Router problem" and "ERROR".
    AdminAlert(false, 262, 264, "someone", "5 [Access is denied.]");
    Router router;
    EXPECT_FALSE(RouteFile(router, Path("missing.tmp")));
    const auto pm = Mailbox("postmaster");
    ASSERT_EQ(pm.size(), 2u);
    // The two messages are joined for the search, so the checks do not depend on which file is
    // listed first.
    EXPECT_TRUE(Contains(pm[0] + pm[1], "From: Mailer_Daemon@example.org\r\nTo: <postmaster>\r\n"
                                        "Subject: QELTA - Router problem\r\n"));
    EXPECT_TRUE(Contains(pm[0] + pm[1], "Local Distribute to someone Failed\r\nError: 5"));
    // The alert texts are written with "\n"; the messages have no bare LF.
    for (const std::string& m : pm)
        for (size_t i = m.find('\n'); i != std::string::npos; i = m.find('\n', i + 1))
            EXPECT_TRUE(i > 0 && m[i - 1] == '\r') << m;
    EXPECT_TRUE(Contains(pm[0] + pm[1], "Subject: QELTA ERROR\r\n"));
    EXPECT_TRUE(Contains(pm[0] + pm[1], "Failure opening message file " + Path("missing.tmp")));
}

TEST_F(DeliverTest, HooksOfAutorespondersAndSummaries) {
    std::vector<std::string> events;
    std::string held = Path("ann/R1.TMP");
    bool discard = false;
    RouterHooks hooks;
    // Turns an event into a short text: "2 ann 1" is code 2 for ann with a size above zero. The
    // exact size is left out of the comparison.
    hooks.summaryEvent = [&](int code, std::string_view name, uint64_t size) {
        events.push_back(std::to_string(code) + " " + std::string(name) + " " +
                         std::to_string(size > 0));
    };
    // Reads held and discard through references, so the later steps change its answer without
    // installing it again.
    hooks.autoresponder = [&](const UserRecord& user, CFile&, QueueFileType, const std::string&,
                              const std::string&, const std::string& reply, std::string& file,
                              std::function<void(bool)>&) {
        EXPECT_EQ(user.UserId, "ann");
        EXPECT_EQ(reply, "help@outside.net");   // Reply-To before the sender
        file = held;
        return discard;
    };
    SetRouterHooks(hooks);

    const std::string text = "From: joe@outside.net\r\nReply-To: help@outside.net\r\n"
                             "To: ann@example.org, bob@example.org\r\n\r\nx\r\n";
    // Only a mailbox with a responder file asks the autoresponder.
    ASSERT_TRUE(Incoming(text));
    EXPECT_EQ(Mailbox("ann").size(), 1u);
    // There is a pair for each recipient: code 1 with the sender, then code 2 with the mailbox.
    // The sender is thus reported once per copy and not once per message.
    EXPECT_EQ(events, (std::vector<std::string>{"1 joe@outside.net 1", "2 ann 1",
                                                 "1 joe@outside.net 1", "2 bob 1"}));

    for (const std::string& f : Files("ann")) fs::remove(f);
    WriteBytes(Path("ann/autorespond.txt"), "Thanks\n");
    WriteBytes(held, "");   // the name the autoresponder reserved
    ASSERT_TRUE(Incoming(text));
    EXPECT_TRUE(Mailbox("ann").empty());   // held, not waiting
    EXPECT_TRUE(Contains(ReadBytes(held), "\r\n\r\nx\r\n"));
    EXPECT_EQ(WaitingCount("ann"), 1);      // only the first message counts

    // From here the hook asks for the copy to be dropped. The reserved file is removed first, so
    // finding it again would mean that something was written.
    discard = true;
    fs::remove(held);
    ASSERT_TRUE(Incoming(text));
    EXPECT_TRUE(Mailbox("ann").empty());
    EXPECT_FALSE(fs::exists(held));

    events.clear();
    Router router;
    router.SetSender("bob");
    router.ForceRecipient("joe@outside.net", true);
    ASSERT_TRUE(Deliver(router, RemoteFile("bob", {}, kMessage), QueueFileType::Remote));
    // Queued mail gives a single event, code 3 with the local sender; there is no mailbox event.
    EXPECT_EQ(events, std::vector<std::string>{"3 bob 1"});

    // Mail the SMTP server received: a local sender's is a local receive
    // (0), an Internet sender's or a bounce's an Internet receive (2).
    fs::remove(Path("ann/autorespond.txt"));
    struct Case {
        const char* sender;
        const char* receiveEvent;
    } cases[] = {{"bob@example.org", "0 ann 1"}, {"joe@outside.net", "2 ann 1"}, {"", "2 ann 1"}};
    for (const Case& c : cases) {
        events.clear();
        Router smtp;
        smtp.SetSender(c.sender);
        smtp.AddMailboxRecipient("ann", kKindEnvelope, true, true);
        ASSERT_TRUE(Deliver(smtp, RemoteFile(c.sender, {}, kMessage), QueueFileType::Remote));
        // The first of the two events is about the sender; the receive event under test is the
        // second.
        ASSERT_EQ(events.size(), 2u) << c.sender;
        EXPECT_EQ(events[1], c.receiveEvent) << c.sender;
    }
}

TEST_F(DeliverTest, SetSubjectReadsTheHeaderAndCorrectsTheType) {
    const std::string path = RemoteFile("ann", {"joe@outside.net"}, kMessage);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    Router router;
    // Deliberately the wrong type for a file made by RemoteFile. SetSubject must recognise that
    // from the file, correct the variable through the reference and log the mismatch.
    QueueFileType type = QueueFileType::Local;
    router.SetSubject(file, type);
    EXPECT_EQ(type, QueueFileType::Remote);
    // The space after "Subject:" is kept, as it is when the header is routed line by line.
    EXPECT_EQ(router.Subject(), " Hi");
    EXPECT_TRUE(Contains(ReadBytes(Path("ERRORS.LOG")), "Bad Remote FileType in SetSubject"));
}

}  // namespace
}  // namespace qelta::testing
