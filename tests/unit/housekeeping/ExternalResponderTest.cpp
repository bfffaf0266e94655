// ExternalResponderTest - the AR queue step's handling of its control
// lines and of broken or unfinished queue files.
#include <gtest/gtest.h>

#include "housekeeping/Autoresponder.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
using testing::Number;
using testing::WriteBytes;
namespace fs = std::filesystem;

class ExternalResponderTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        clock_.SetNow(static_cast<int64_t>(::time(nullptr)) * 1000);   // file times are real
        fs::create_directories(Path("HouseKeeper"));
        fs::create_directories(Path("ann"));
    }
    void Command(const std::string& line) { WriteBytes(Path("ann/autorespond.cmd"), line + "\n"); }
    std::string Held(const std::string& text) {
        WriteBytes(Path("ann/R1.TMP"), text.empty() ? "" : Number(5) + text);
        return Path("ann/R1.TMP");
    }
    std::string Ar(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        WriteBytes(Path("HouseKeeper/AR1.TMP"), text);
        return Path("HouseKeeper/AR1.TMP");
    }
    std::vector<std::string> Standard() {
        return {"ann", "joe@outside.net", "hi", Path("ann"), Path("ann/R1.TMP"), "bob@example.org", "1"};
    }
};

TEST_F(ExternalResponderTest, ControlLinesSteerAddressAndKeep) {
    Command("/bin/sh -c 'printf \"Subject: auto\\r\\n\\r\\nthanks\\r\\n\"; echo To: ann >&2; echo Keep: 0 >&2'");
    Held("Subject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(ExternalResponderStep(Ar(Standard())), QueueResult::Done);
    ASSERT_EQ(Mailbox("ann").size(), 1u);   // the reply, to the To: line
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "Auto-Submitted: auto-replied\r\n"));
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "thanks"));
    EXPECT_TRUE(Mailbox("bob").empty());
    EXPECT_FALSE(fs::exists(Path("ann/R1.TMP")));   // Keep: 0 disposed of it
    EXPECT_FALSE(fs::exists(Path("HouseKeeper/AR1.TMP")));
}

TEST_F(ExternalResponderTest, ToNoneSendsNothingAndKeeps) {
    Command("/bin/sh -c 'echo To: None >&2'");
    Held("Subject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(ExternalResponderStep(Ar(Standard())), QueueResult::Done);
    EXPECT_TRUE(Mailbox("bob").empty());
    ASSERT_EQ(Mailbox("ann").size(), 1u);   // the held message, released
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "Subject: hi"));
}

TEST_F(ExternalResponderTest, BrokenQueueFilesNeverOrphanTheMessage) {
    Command("/bin/true");
    Held("Subject: hi\r\n\r\nbody\r\n");
    std::vector<std::string> lines = Standard();
    lines.resize(4);   // no held-file line
    EXPECT_EQ(ExternalResponderStep(Ar(lines)), QueueResult::Done);
    EXPECT_TRUE(Contains(MainLog(), "Bad AutoResponder Ctrl File"));
    EXPECT_FALSE(fs::exists(Path("HouseKeeper/AR1.TMP")));

    fs::remove(Path("ann/autorespond.cmd"));   // responder gone meanwhile
    EXPECT_EQ(ExternalResponderStep(Ar(Standard())), QueueResult::Done);
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_FALSE(fs::exists(Path("ann/R1.TMP")));
}

TEST_F(ExternalResponderTest, HeldMessageStillBeingWrittenWaits) {
    Command("/bin/true");
    Held("");
    EXPECT_EQ(ExternalResponderStep(Ar(Standard())), QueueResult::Later);
    EXPECT_TRUE(fs::exists(Path("HouseKeeper/AR1.TMP")));
    clock_.Advance(10 * 60 * 1000);   // never filled: a delivery that failed
    EXPECT_EQ(ExternalResponderStep(Ar(Standard())), QueueResult::Done);
    EXPECT_FALSE(fs::exists(Path("ann/R1.TMP")));
    EXPECT_TRUE(Mailbox("ann").empty());
}

TEST_F(ExternalResponderTest, StartReleasesHeldMessagesNoQueueFileNames) {
    Held("Subject: queued\r\n\r\nbody\r\n");   // R1, named by its AR file
    Ar(Standard());
    WriteBytes(Path("ann/R2.TMP"), Number(6) + "Subject: orphan\r\n\r\nbody\r\n");
    WriteBytes(Path("ann/R3.TMP"), "");
    RecoverHeldMessages(clock_.NowMs() + 5000);
    ASSERT_EQ(Mailbox("ann").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("ann")[0], "Subject: orphan"));
    EXPECT_TRUE(fs::exists(Path("ann/R1.TMP")));
    EXPECT_FALSE(fs::exists(Path("ann/R3.TMP")));
    WriteBytes(Path("ann/R4.TMP"), Number(7) + "Subject: new\r\n\r\nbody\r\n");
    RecoverHeldMessages(clock_.NowMs() - 60000);   // written in this run: left alone
    EXPECT_TRUE(fs::exists(Path("ann/R4.TMP")));
}

}  // namespace
}  // namespace qelta
