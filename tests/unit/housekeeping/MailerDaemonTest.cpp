// MailerDaemonTest - reading MD files, identification, ConfigLock and save
// failures of the Mailer_Daemon commands.
#include <gtest/gtest.h>

#include <thread>

#include "core/Locks.h"
#include "core/LogonThrottle.h"
#include "housekeeping/MailerDaemon.h"
#include "unit/housekeeping/ConfigLockHolder.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
namespace fs = std::filesystem;

// Most tests build a DaemonCommand in memory and pass it to RunDaemonCommand or give its lines to
// ValidateDaemon; just one reads commands from files. Results show in the mailboxes, the user list
// and the log.
class MailerDaemonTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        UserRecord ann = User("ann");
        UserRecord nopw = User("nopw");
        // An account with an empty password, to show that an empty PASSWORD line does not identify
        // anyone even though the two are equal.
        nopw.Password.clear();
        SetUsers({User("postmaster"), ann, User("bob"), nopw});
    }
    // The lock wait and the record of notices already sent live outside the fixture, so they are
    // put back here to keep one test from changing the next.
    void TearDown() override {
        daemon_internal::SetConfigWaitForTesting(10000);
        daemon_internal::ResetNoticesForTesting();
        DeliveryFixture::TearDown();
    }
    DaemonCommand Command(const std::string& subject, std::vector<std::string> body) {
        DaemonCommand c;
        // The sender is local but is not ann, whose password the commands carry. This keeps mail
        // to the sender apart from mail to the identified user.
        c.originator = "bob@example.org";
        c.subject = subject;
        c.body = std::move(body);
        return c;
    }
};

// The second Subject line replaces the first, and blanks and tabs around its value are cut off.
TEST_F(MailerDaemonTest, ReadsSenderLastSubjectAndOnlyWantedBodies) {
    const std::string text = "Subject: first\r\nSubject:   Set Forwarding \t\r\n\r\nFORWARD OFF\r\nline 2\r\n";
    DaemonCommand c;
    ASSERT_TRUE(ReadDaemonCommand(RemoteFile("bob@example.org", {"Mailer_Daemon"}, text), c));
    EXPECT_EQ(c.originator, "bob@example.org");
    EXPECT_EQ(c.subject, "Set Forwarding");
    EXPECT_EQ(c.body, (std::vector<std::string>{"FORWARD OFF", "line 2"}));
    // The same c still holds two body lines from the read before. An empty body therefore shows
    // both that "help" takes none and that old lines are cleared.
    ASSERT_TRUE(ReadDaemonCommand(RemoteFile("bob", {"Mailer_Daemon"}, "Subject: help\r\n\r\nbody\r\n"), c));
    EXPECT_TRUE(c.body.empty());
    EXPECT_FALSE(ReadDaemonCommand(Path("missing.tmp"), c));
}

TEST_F(MailerDaemonTest, IdentifiesOnlyByTheRightNonEmptyPassword) {
    // The keywords and the user name ignore case, the name may carry the local domain, and
    // trailing blanks are dropped. The password itself must match in case. With two PASSWORD
    // lines, "x" and then "pw", the second is the one tested.
    struct Case {
        std::vector<std::string> body;
        const char* user;   // "" = not identified
    } cases[] = {
        {{"USERNAME ann", "PASSWORD pw"}, "ann"},
        {{"username  ANN@example.org ", "password pw "}, "ann"},
        {{"USERNAME ann", "PASSWORD PW"}, ""},
        {{"USERNAME ann", "PASSWORD x", "PASSWORD pw"}, "ann"},   // the last counts
        {{"USERNAME ann"}, ""},
        {{"USERNAME nopw", "PASSWORD "}, ""},
        {{"USERNAME nobody", "PASSWORD pw"}, ""},
    };
    for (const Case& c : cases) {
        clock_.Advance(20000);   // past any delay the case before left
        const auto user = ValidateDaemon(c.body);
        EXPECT_EQ(user ? user->UserId : "", c.user) << c.body[0];
    }
}

TEST_F(MailerDaemonTest, WrongPasswordsByMailTakeTheFailedLogonDelay) {
    const std::vector<std::string> wrong = {"USERNAME ann", "PASSWORD guess"};
    const std::vector<std::string> right = {"USERNAME ann", "PASSWORD pw"};
    // This first wrong guess starts the delay that the next two calls run into.
    EXPECT_FALSE(ValidateDaemon(wrong, "x@remote.example"));
    // Within the delay even the right password is refused, from any sender,
    // and the refused guess is not counted.
    EXPECT_FALSE(ValidateDaemon(right, "ann@example.org"));
    EXPECT_FALSE(ValidateDaemon(wrong, "x@remote.example"));
    // Two wrong guesses were sent, but the second fell within the delay and was refused without
    // being checked, so the count stays at 1.
    EXPECT_EQ(logon::FailedCount("ann"), 1u);
    // One second is enough to get past the delay after a single failure. The successful logon that
    // follows sets the count back to 0.
    clock_.Advance(1000);
    EXPECT_TRUE(ValidateDaemon(right, "ann@example.org"));
    EXPECT_EQ(logon::FailedCount("ann"), 0u);
}

TEST_F(MailerDaemonTest, BusyConfigLockLeavesTheCommandForLater) {
    // Keeps the test short: the command gives up on the held lock after this wait and not after
    // the 10000 that TearDown restores.
    daemon_internal::SetConfigWaitForTesting(200);
    testing::ConfigLockHolder holder;
    const DaemonCommand c = Command("set forwarding", {"USERNAME ann", "PASSWORD pw", "FORWARD TO x@y.net"});
    EXPECT_EQ(RunDaemonCommand(c), QueueResult::Later);
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_TRUE(Contains(MainLog(), "Properties busy during Mailer_Daemon - Set Forwarding"));
    holder.Release();
    // The very same command succeeds once the lock is free, so the attempt that returned Later
    // must have left nothing behind, neither a reply nor a change.
    EXPECT_EQ(RunDaemonCommand(c), QueueResult::Done);
    EXPECT_EQ(GetUsers()->FindUser("ann")->ForwardTo, "x@y.net");
    // at() throws if no reply came, where an index on an empty vector would be undefined.
    EXPECT_TRUE(Contains(Mailbox("bob").at(0), "Your email forwarding has been set to: \"x@y.net\""));
}

TEST_F(MailerDaemonTest, FailedSaveChangesNothingAndSaysSo) {
    // A directory with something in it stands where the user list is written, and a file cannot be
    // renamed over that.
    fs::create_directories(Path("USER.LST/blocked"));   // the list cannot be replaced
    // The result is Done, not Failed: the sender is told of the problem and the command is not
    // tried again.
    EXPECT_EQ(RunDaemonCommand(Command("set assistant", {"USERNAME ann", "PASSWORD pw", "ASSISTANT bob"})),
              QueueResult::Done);
    // The list in memory must keep the old value too, or it would differ from what is on disk.
    EXPECT_EQ(GetUsers()->FindUser("ann")->Assistant, "");
    ASSERT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("bob")[0], "Your change could not be saved"));
    EXPECT_TRUE(Mailbox("ann").empty());   // no "has changed" notice
}

// Once the password has identified ann, the error text goes to her and not to bob, who sent the
// command.
TEST_F(MailerDaemonTest, SyntaxErrorsGoToTheIdentifiedUser) {
    EXPECT_EQ(RunDaemonCommand(Command("set forwarding", {"USERNAME ann", "PASSWORD pw", "forward me"})),
              QueueResult::Done);
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "**Error** - Use 'FORWARD TO <address>'"));
    EXPECT_TRUE(Mailbox("bob").empty());
}

TEST_F(MailerDaemonTest, NothingGoesToOutsideSendersOrRobots) {
    // Alerts to the administrator are off unless this is set, and the postmaster counts below
    // depend on them. Publish makes the changed setting take effect.
    settings_.AdminAlerts = 1;
    Publish();
    // originator, extra header fact, subject, body; then who got mail:
    // the originator's mailbox (bob), ann's, the administrator's, and
    // whether anything was queued to leave.
    struct Case {
        const char* what;
        const char* originator;
        const char* autoSubmitted;
        const char* subject;
        std::vector<std::string> body;
        // New messages in this case alone, not totals.
        size_t bob, ann, postmaster;
        const char* annSays;   // in ann's mail, when she gets one
        // The address expected after the case. The cases share one fixture and must stay in order:
        // a forwarding address set by one is still there in the next, and the "once an hour" cases
        // pass only because the case before them already sent the notice.
        const char* annForwardTo;
    } cases[] = {
        {"local help", "bob@example.org", "", "help", {}, 1, 0, 1, "", ""},
        {"outside help", "x@remote.example", "", "help", {}, 0, 0, 1, "", ""},
        {"the alert again within the hour", "x@remote.example", "", "help", {}, 0, 0, 0, "", ""},
        {"null sender", "", "", "help", {}, 0, 0, 0, "", ""},
        {"a mailer daemon", "MAILER-DAEMON@remote.example", "", "help", {}, 0, 0, 0, "", ""},
        {"an auto-reply", "bob@example.org", "auto-replied", "set forwarding",
         {"USERNAME ann", "PASSWORD pw", "FORWARD TO x@y.net"}, 0, 0, 0, "", ""},
        {"outside change is refused, ann told", "x@remote.example", "", "set forwarding",
         {"USERNAME ann", "PASSWORD pw", "FORWARD TO x@remote.example"}, 0, 1, 0,
         "an address outside the local domains, sent a \"set forwarding\" command", ""},
        {"told once an hour", "x@remote.example", "", "set forwarding",
         {"USERNAME ann", "PASSWORD pw", "FORWARD TO x@remote.example"}, 0, 0, 0, "", ""},
        {"outside query: the answer waits in ann's mailbox", "x@remote.example", "", "query forwarding",
         {"USERNAME ann", "PASSWORD pw"}, 0, 1, 0, "You currently have no forwarding address set", ""},
        {"outside wrong password: nobody is mailed", "y@remote.example", "", "query plan",
         {"USERNAME ann", "PASSWORD nope"}, 0, 0, 0, "", ""},
        {"outside retrieval request is not taken", "x@remote.example", "", "Re: Retrieve Query {0:abc}",
         {"DEL"}, 0, 0, 0, "", ""},
        {"local change by another user: ann's notice skips her new forwarding", "bob@example.org", "",
         "set forwarding", {"USERNAME ann", "PASSWORD pw", "FORWARD TO away@remote.example"}, 1, 1, 0,
         "bob@example.org has changed your forwarding settings", "away@remote.example"},
        {"ann's own confirmation stays home too", "ann@example.org", "", "set forwarding",
         {"USERNAME ann", "PASSWORD pw", "FORWARD TO gone@remote.example"}, 0, 1, 0,
         "Your email forwarding has been set to: \"gone@remote.example\"", "gone@remote.example"},
    };
    // Mailbox sizes after the previous case, taken off the current sizes to get the growth.
    size_t bob = 0, ann = 0, postmaster = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Thirteen cases at 20 seconds each come to 260 seconds, so the hourly limits on notices
        // still hold at the end.
        clock_.Advance(20000);   // past any logon delay
        DaemonCommand command = Command(c.subject, c.body);
        command.originator = c.originator;
        command.autoSubmitted = c.autoSubmitted;
        // Refused and ignored commands are Done as well, so they do not stay in the queue.
        EXPECT_EQ(RunDaemonCommand(command), QueueResult::Done);
        EXPECT_EQ(Mailbox("bob").size() - bob, c.bob);
        EXPECT_EQ(Mailbox("ann").size() - ann, c.ann);
        EXPECT_EQ(Files("postmaster", "I*.TMP").size() - postmaster, c.postmaster);
        // Looks at the text only when ann should have mail; back() on an empty mailbox would be
        // undefined.
        if (c.ann) {
            EXPECT_TRUE(Contains(Mailbox("ann").back(), c.annSays));
        }
        // Holds in each case, also after ann's forwarding points outside: mail about her own
        // account stays in her local mailbox.
        EXPECT_TRUE(Files("OutQueue", "Q*.TMP").empty());
        EXPECT_EQ(GetUsers()->FindUser("ann")->ForwardTo, c.annForwardTo);
        bob = Mailbox("bob").size();
        ann = Mailbox("ann").size();
        postmaster = Files("postmaster", "I*.TMP").size();
    }
    // The outside retrieval request above must not have left this file behind either.
    EXPECT_FALSE(fs::exists(Path("SRVRRTRV.DAT")));
}

}  // namespace
}  // namespace qelta
