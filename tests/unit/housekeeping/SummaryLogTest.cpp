// SummaryLogTest - SUMMARY.LOG lines, the day's tables, and the rotation
// at a change of day.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "housekeeping/SummaryLog.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta {
namespace {

using testing::Contains;
using testing::DeliveryFixture;
using testing::ReadBytes;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Ignores what AddSummaryLine returns, so a refused line shows only by its absence from the table.
std::vector<std::string> Table(const std::vector<std::string>& lines) {
    UsageTotals totals;
    for (const std::string& l : lines) AddSummaryLine(l, totals);
    return SummaryTable(totals);
}

// Compares whole lines, so column widths and padding are part of what the tests fix.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Names are matched without regard to case and shown as first spelled, so ANN's 500 bytes land in
// ann's row. Types 1, 0 and 4 fill the three columns of the first table, types 3 and 2 the two
// columns of the second, and type 6 the POP3 client row.
TEST(SummaryTable, AddsUpPerUserInOrderOfFirstLine) {
    const auto t = Table({"14/11/2023 22:13:20.000 -  1      1000 ann",
                          "14/11/2023 22:13:20.000 -  0      1000 bob",
                          "14/11/2023 22:13:21.000 -  2       500 ANN",
                          "14/11/2023 22:13:22.000 -  4        30 bob",
                          "14/11/2023 22:13:23.000 -  3  6000000000 ann",   // past 32 bits
                          "14/11/2023 22:13:24.000 -  6       700 POP3",
                          "garbage", "14/11/2023 22:13:25.000 -  1       100"});
    EXPECT_TRUE(Has(t, "ann                       1000(  1)         0(  0)         0(  0)"));
    EXPECT_TRUE(Has(t, "bob                          0(  0)      1000(  1)        30(  1)"));
    // The row with a blank name is the column total. It reads 1000(  1) and not 1100(  2), because
    // the last input line has no user name and is left out.
    EXPECT_TRUE(Has(t, "                          1000(  1)      1000(  1)        30(  1)"));
    EXPECT_TRUE(Has(t, "ann                  6000000000(  1)       500(  1)"));
    EXPECT_TRUE(Has(t, "POP3 Client                700(  1)"));
    // A client without traffic gets no row, not a row of zeros.
    EXPECT_FALSE(Has(t, "SMTP Client                  0(  0)"));
    // ann's first line precedes bob's in the log, so her row must stand directly before his.
    const auto ann = std::find(t.begin(), t.end(), "ann                       1000(  1)         0(  0)         0(  0)");
    EXPECT_EQ(*(ann + 1), "bob                          0(  0)      1000(  1)        30(  1)");
}

TEST(SummaryTable, LongNamesAreCutAndBadTypesSkipped) {
    UsageTotals totals;
    // Type 9 is refused through the return value, and the totals stay usable for the next line.
    EXPECT_FALSE(AddSummaryLine("14/11/2023 22:13:20.000 -  9       1 ann", totals));
    EXPECT_TRUE(AddSummaryLine("14/11/2023 22:13:20.000 -  1       1 averyveryverylongusername", totals));
    const auto t = SummaryTable(totals);
    // The name has 25 characters and is cut to 20, which keeps the number columns aligned.
    EXPECT_TRUE(Has(t, "averyveryverylonguse         1(  1)         0(  0)         0(  0)"));
}

// Even empty totals must give a complete multipart body. The heading is counted as a whole line
// and must occur twice, once for each part, and the last boundary needs its trailing "--" to close
// the message.
TEST(SummaryTable, HtmlBodyHoldsBothParts) {
    UsageTotals totals;
    const auto body = SummaryBody(totals, true);
    EXPECT_EQ(body.front(), "------=_NextPart");
    EXPECT_EQ(body.back(), "------=_NextPart--");
    EXPECT_EQ(std::count(body.begin(), body.end(), "Local Messages"), 2);
    EXPECT_TRUE(Has(body, "Content-Type: text/plain; charset=\"iso-8859-1\""));
}

// Runs the log on real files below the fixture's base_, with the fixture's clock deciding what day
// it is.
class SummaryDayTest : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        SetSummaryLogPath(base_);
        // Starts the summary on the clock's own day, so that a check with the next day's time
        // counts as a change of day.
        SetSummaryDateForTesting(clock_.Local());
    }
    void TearDown() override {
        SetSummaryLogPath("");
        DeliveryFixture::TearDown();
    }
    // Moves the fixture's clock itself by 86,400,000 ms, one day, so log lines written afterward
    // carry the new date too. Each call adds another day.
    LocalTime Tomorrow() {
        clock_.Advance(86400000);
        return clock_.Local();
    }
};

TEST_F(SummaryDayTest, LogsLocalUsersOnlyAndMailsTheDayAfterward) {
    LogUsage(1, "ann@example.org", 120);
    LogUsage(1, "joe@outside.net", 120);      // not local: ignored
    LogUsage(0, "nobody", 5);                  // not a user: ignored
    LogUsage(6, "POP3", 700);
    // The exact comparison also proves that the two ignored calls wrote nothing, and that the
    // domain is cut from ann's address.
    EXPECT_EQ(ReadBytes(Path("SUMMARY.LOG")),
              "14/11/2023 22:13:20.000 -  1       120 ann\n"
              "14/11/2023 22:13:20.000 -  6       700 POP3\n");
    CheckSummaryDay(Tomorrow());
    ASSERT_EQ(Mailbox("postmaster").size(), 1u);
    const std::string mail = Mailbox("postmaster")[0];
    // The subject names the day that ended, 14 November, although the check runs on the 15th.
    EXPECT_TRUE(Contains(mail, "Subject: QELTA Daily usage Summary for 11/14/23\r\n"));
    EXPECT_TRUE(Contains(mail, "ann                        120(  1)"));
    EXPECT_TRUE(Contains(mail, "POP3 Client                700(  1)"));
    // The finished log has been moved to SUMMARY.OLD, so the new day starts without a file.
    EXPECT_FALSE(fs::exists(Path("SUMMARY.LOG")));
    EXPECT_TRUE(fs::exists(Path("SUMMARY.OLD")));
}

TEST_F(SummaryDayTest, QuietDayGivesAnEmptySummaryNotYesterdaysAgain) {
    // Only the older file exists here, with no SUMMARY.LOG. If the summary were built from
    // whatever SUMMARY.OLD holds, the 999 bytes would be mailed a second time.
    WriteBytes(Path("SUMMARY.OLD"), "13/11/2023 10:00:00.000 -  1       999 ann\n");
    CheckSummaryDay(Tomorrow());
    ASSERT_EQ(Mailbox("postmaster").size(), 1u);
    EXPECT_FALSE(Contains(Mailbox("postmaster")[0], "999"));
}

TEST_F(SummaryDayTest, FailedRotationIsLoggedAndAlerted) {
    LogUsage(1, "ann", 10);
    fs::create_directories(Path("SUMMARY.OLD/busy"));   // rename cannot replace it
    CheckSummaryDay(Tomorrow());
    EXPECT_TRUE(Contains(MainLog(), "Summary Log: rotation of"));
    // Exactly one message arrives, and it carries the warning about the rotation.
    ASSERT_EQ(Mailbox("postmaster").size(), 1u);
    EXPECT_TRUE(Contains(Mailbox("postmaster")[0], "could not be rotated"));
    EXPECT_TRUE(fs::exists(Path("SUMMARY.LOG")));   // nothing lost
}

TEST_F(SummaryDayTest, KeptDayLogsNeverReplaceOneAnother) {
    settings_.KeepSummaryLogs = 1;
    settings_.CreateSummaryLogs = 0;
    Publish();
    LogUsage(1, "ann", 10);
    CheckSummaryDay(Tomorrow());
    LogUsage(1, "bob", 20);
    // The clock stays on 15 November while the summary date goes back to the 14th, so the next
    // check sees the same change of day and wants the same file name.
    SetSummaryDateForTesting(ToUtc(clock_.NowMs() - 86400000));   // the same day again
    CheckSummaryDay(clock_.Local());
    // The kept file is named after the day of the check, the 15th, not the day it covers. A second
    // log for that name gets "-2" instead of overwriting the first.
    EXPECT_TRUE(Contains(ReadBytes(Path("Summaries/20231115.LOG")), " ann\n"));
    EXPECT_TRUE(Contains(ReadBytes(Path("Summaries/20231115-2.LOG")), " bob\n"));
    EXPECT_TRUE(Mailbox("postmaster").empty());   // CreateSummaryLogs off
}

}  // namespace
}  // namespace qelta
