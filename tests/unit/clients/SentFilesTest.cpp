// Tests of how sent queue files leave the queue: at once by name, later on disk.
#include "clients/SentFiles.h"

#include <gtest/gtest.h>

#include "store/Counters.h"
#include "store/Mailbox.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

using SentFilesTest = DeliveryFixture;

TEST_F(SentFilesTest, ASentFileLeavesTheQueueAtOnceAndTheDiskByTheEnd) {
    const std::string queue = OutQueueDir();
    WriteBytes(queue + "/Q0001.TMP", "one");
    WriteBytes(queue + "/Q0002.TMP", "two");
    RecountOutgoing();
    {
        SentFiles sent;
        ASSERT_TRUE(sent.Retire(queue + "/Q0001.TMP"));
        EXPECT_EQ(Files("OutQueue", "Q*.TMP").size(), 1u) << "gone from the queue before the next message";
        EXPECT_EQ(OutgoingCount(), 1);
        EXPECT_FALSE(sent.Retire(queue + "/Q0009.TMP")) << "a file that is not there";
    }
    EXPECT_EQ(Files("OutQueue", "~Y*").size(), 0u) << "deleted once the run is over";
    EXPECT_EQ(Files("OutQueue", "Q*.TMP").size(), 1u);

    // What a crash left under the sent name goes at the next run.
    WriteBytes(queue + "/~YQ0003.TMP", "three");
    SentFiles::ClearLeftovers(queue);
    EXPECT_EQ(Files("OutQueue", "~Y*").size(), 0u);
    EXPECT_EQ(Files("OutQueue", "Q*.TMP").size(), 1u);
}

}  // namespace
}  // namespace qelta::testing
