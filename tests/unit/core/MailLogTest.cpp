// MAIL.LOG lines.
#include <gtest/gtest.h>

#include <string>

#include "core/Log.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

class MailLogTest : public LogFixture {};

TEST_F(MailLogTest, EachCallAppendsOneLineWithTagAndTime) {
    MailLogPrintf("Router", "Routed Mail to <%.100s> (%.100s)\r\n", "bob@example.com", "Hello");
    clock_.Advance(61 * 1000);
    MailLogPrintf(std::string(120, 't').c_str(), "%.100s <%.100s> (%.100s)\r\n", "Sent", "a@b", "s");
    EXPECT_EQ(Read("MAIL.LOG"),
              "Router : 5/3/1998 9:07:03 - Routed Mail to <bob@example.com> (Hello)\r\n" +
                  std::string(100, 't') + " : 5/3/1998 9:08:04 - Sent <a@b> (s)\r\n");
    // The text is written as given; it does not go to the main log.
    EXPECT_EQ(Read("QELTA.LOG"), "");
}

TEST_F(MailLogTest, TextIsCutToItsBuffer) {
    MailLogPrintf("T", "%s", std::string(1500, 'm').c_str());
    EXPECT_EQ(Read("MAIL.LOG"), "T : 5/3/1998 9:07:03 - " + std::string(999, 'm'));
}

}  // namespace
}  // namespace qelta
