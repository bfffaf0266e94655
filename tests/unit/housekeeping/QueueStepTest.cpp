// QueueStepTest - one bad queue file never holds up its queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include "housekeeping/QueueStep.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
using testing::WriteBytes;
namespace fs = std::filesystem;

class QueueStepTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        // The tests write queue files straight into this directory without the router, so it has
        // to exist first.
        fs::create_directories(Path("HouseKeeper"));
    }
    // Lists the whole directory, so files that were put aside show up beside the waiting ones.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const std::string& f : Files("HouseKeeper")) out.push_back(f.substr(f.rfind('/') + 1));
        return out;
    }
};

TEST_F(QueueStepTest, FailingFileIsSkippedThenPutAside) {
    WriteBytes(Path("HouseKeeper/MD1.TMP"), "bad");
    clock_.Advance(10);
    WriteBytes(Path("HouseKeeper/MD2.TMP"), "good");
    std::vector<std::string> seen;
    // MD1 fails each time it is tried. For MD2 the handler deletes the file itself before it
    // reports Done.
    QueueStep step("MD", "Processing %s\n", [&](const std::string& path) {
        seen.push_back(path.substr(path.rfind('/') + 1));
        if (Contains(path, "MD1")) return QueueResult::Failed;
        ::unlink(path.c_str());
        return QueueResult::Done;
    });
    // Run returns true only when a file was finished; a failure and an empty turn both give false.
    EXPECT_FALSE(step.Run());   // MD1 fails
    EXPECT_TRUE(step.Run());    // MD1 waits its turn: MD2 is done meanwhile
    EXPECT_FALSE(step.Run());   // nothing is due
    for (int attempt = 2; attempt <= kMaxQueueAttempts; ++attempt) {
        // The wait grows with the attempt number, so each pass moves the clock far enough for MD1
        // to be due again.
        clock_.Advance(kQueueRetryMs * attempt);
        EXPECT_FALSE(step.Run());
    }
    // MD1 is tried three times in all, and MD2 gets its turn after the first failure.
    EXPECT_EQ(seen, (std::vector<std::string>{"MD1.TMP", "MD2.TMP", "MD1.TMP", "MD1.TMP"}));
    // With the "A" in front the name no longer begins with the queue's prefix "MD", so the step
    // passes it over.
    EXPECT_EQ(Names(), std::vector<std::string>{"AMD1.TMP"});
    EXPECT_TRUE(Contains(MainLog(), "MD1.TMP aside as"));
    ASSERT_EQ(Mailbox("postmaster").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("postmaster")[0], "Subject: QELTA - Housekeeper problem"));
    clock_.Advance(60000);
    EXPECT_FALSE(step.Run());   // an aside file is not the queue's any more
}

TEST_F(QueueStepTest, LeftForLaterIsNeitherCountedNorSkipped) {
    WriteBytes(Path("HouseKeeper/MD1.TMP"), "busy");
    int calls = 0;
    QueueStep step("MD", "Processing %s\n", [&](const std::string&) {
        ++calls;
        return QueueResult::Later;
    });
    // The clock stands still here, so a file left for later is offered again at once. Even two
    // runs past the limit do not put it aside.
    for (int i = 0; i < kMaxQueueAttempts + 2; ++i) EXPECT_FALSE(step.Run());
    EXPECT_EQ(calls, kMaxQueueAttempts + 2);
    EXPECT_EQ(Names(), std::vector<std::string>{"MD1.TMP"});
}

TEST_F(QueueStepTest, AsideNameInUseGetsAFreeOne) {
    WriteBytes(Path("HouseKeeper/MD1.TMP"), "new");
    WriteBytes(Path("HouseKeeper/AMD1.TMP"), "old");
    // Returns the path the file was moved to; an empty string would mean it was not moved. The
    // older aside file must not be overwritten.
    const std::string aside = PutQueueFileAside(Path("HouseKeeper/MD1.TMP"));
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(testing::ReadBytes(Path("HouseKeeper/AMD1.TMP")), "old");
    EXPECT_EQ(testing::ReadBytes(aside), "new");
}

}  // namespace
}  // namespace qelta
