// MailerDaemonTest - reading MD files, identification, ConfigLock and save
// failures of the Mailer_Daemon commands.
#include <gtest/gtest.h>

#include <thread>

#include "core/Locks.h"
#include "housekeeping/MailerDaemon.h"
#include "unit/housekeeping/ConfigLockHolder.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
namespace fs = std::filesystem;

class MailerDaemonTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        UserRecord ann = User("ann");
        UserRecord nopw = User("nopw");
        nopw.Password.clear();
        SetUsers({User("postmaster"), ann, User("bob"), nopw});
    }
    void TearDown() override {
        daemon_internal::SetConfigWaitForTesting(10000);
        DeliveryFixture::TearDown();
    }
    DaemonCommand Command(const std::string& subject, std::vector<std::string> body) {
        DaemonCommand c;
        c.originator = "bob@example.org";
        c.subject = subject;
        c.body = std::move(body);
        return c;
    }
};

TEST_F(MailerDaemonTest, ReadsSenderLastSubjectAndOnlyWantedBodies) {
    const std::string text = "Subject: first\r\nSubject:   Set Forwarding \t\r\n\r\nFORWARD OFF\r\nline 2\r\n";
    DaemonCommand c;
    ASSERT_TRUE(ReadDaemonCommand(RemoteFile("bob@example.org", {"Mailer_Daemon"}, text), c));
    EXPECT_EQ(c.originator, "bob@example.org");
    EXPECT_EQ(c.subject, "Set Forwarding");
    EXPECT_EQ(c.body, (std::vector<std::string>{"FORWARD OFF", "line 2"}));
    ASSERT_TRUE(ReadDaemonCommand(RemoteFile("bob", {"Mailer_Daemon"}, "Subject: help\r\n\r\nbody\r\n"), c));
    EXPECT_TRUE(c.body.empty());
    EXPECT_FALSE(ReadDaemonCommand(Path("missing.tmp"), c));
}

TEST_F(MailerDaemonTest, IdentifiesOnlyByTheRightNonEmptyPassword) {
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
        const auto user = ValidateDaemon(c.body);
        EXPECT_EQ(user ? user->UserId : "", c.user) << c.body[0];
    }
}

TEST_F(MailerDaemonTest, BusyConfigLockLeavesTheCommandForLater) {
    daemon_internal::SetConfigWaitForTesting(200);
    testing::ConfigLockHolder holder;
    const DaemonCommand c = Command("set forwarding", {"USERNAME ann", "PASSWORD pw", "FORWARD TO x@y.net"});
    EXPECT_EQ(RunDaemonCommand(c), QueueResult::Later);
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_TRUE(Contains(MainLog(), "Properties busy during Mailer_Daemon - Set Forwarding"));
    holder.Release();
    EXPECT_EQ(RunDaemonCommand(c), QueueResult::Done);
    EXPECT_EQ(GetUsers()->FindUser("ann")->ForwardTo, "x@y.net");
    EXPECT_TRUE(Contains(Mailbox("bob").at(0), "Your email forwarding has been set to: \"x@y.net\""));
}

TEST_F(MailerDaemonTest, FailedSaveChangesNothingAndSaysSo) {
    fs::create_directories(Path("USER.LST/blocked"));   // the list cannot be replaced
    EXPECT_EQ(RunDaemonCommand(Command("set assistant", {"USERNAME ann", "PASSWORD pw", "ASSISTANT bob"})),
              QueueResult::Done);
    EXPECT_EQ(GetUsers()->FindUser("ann")->Assistant, "");
    ASSERT_EQ(Mailbox("bob").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("bob")[0], "Your change could not be saved"));
    EXPECT_TRUE(Mailbox("ann").empty());   // no "has changed" notice
}

TEST_F(MailerDaemonTest, SyntaxErrorsGoToTheIdentifiedUser) {
    EXPECT_EQ(RunDaemonCommand(Command("set forwarding", {"USERNAME ann", "PASSWORD pw", "forward me"})),
              QueueResult::Done);
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "**Error** - Use 'FORWARD TO <address>'"));
    EXPECT_TRUE(Mailbox("bob").empty());
}

TEST_F(MailerDaemonTest, BounceToMailerDaemonIsNotAnswered) {
    DaemonCommand c = Command("help", {});
    c.originator.clear();
    EXPECT_EQ(RunDaemonCommand(c), QueueResult::Done);
    EXPECT_TRUE(Contains(MainLog(), "Mailer_Daemon - no sender to answer \"Bad Mailer Daemon Command\""));
    EXPECT_TRUE(Files("postmaster", "I*.TMP").size() == 1);   // only the administrator's report
    EXPECT_TRUE(Files("OutQueue", "Q*.TMP").empty());
}

}  // namespace
}  // namespace qelta
