// Message boxes: string-table texts, captions, answers, and ErrorBox's log line.
#include <gtest/gtest.h>

#include <string>

#include "core/Log.h"
#include "core/StringTable.h"
#include "platform/Shell.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

// Checks what a message box shows and returns, and that ErrorBox also writes its text to the logs.
// Boxes are read back as notices from a list shared by the whole process, so the fixture empties
// it before and after each test. The log fixture beneath supplies a scratch directory and a
// stopped clock, which lets a test compare whole log files.
class ErrorBoxTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ClearShellNotices();
    }
    void TearDown() override {
        ClearShellNotices();
        LogFixture::TearDown();
    }
};

TEST_F(ErrorBoxTest, ShowsTheFormattedTextAndLogsIt) {
    // At this setting entries above level 0 stay out of the main log, so the check below also
    // shows that ErrorBox's entry gets past the lowest ordinary level.
    ChangeSettings([](ServerSettings& s) { s.LogLevel = 0; });
    ErrorBox(192, int32_t(5106), "Address already in use");
    const std::string text =
        "Admin Server not started - Couldn't Bind Socket (Port 5106) Address already in use. "
        "Please ensure no other software is providing a service on this port\n";
    std::vector<Notice> notices = ShellNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, text);
    EXPECT_EQ(notices[0].caption, "QELTA Error");
    EXPECT_EQ(notices[0].type, MB_OK | MB_ICONWARNING);
    // The box text ends in a newline that the log turns into CR LF, so the last character is cut
    // before the log's own ending is added. "Error: " appears in the log only.
    const std::string line = "5/3/1998 9:07:03.020 - Error: " + text.substr(0, text.size() - 1) + "\r\n";
    EXPECT_EQ(Read("QELTA.LOG"), line);
    EXPECT_EQ(Read("ERRORS.LOG"), line);
}

TEST_F(ErrorBoxTest, ResourceBoxUsesTheCaptionAndAnswersWithTheDefaultButton) {
    struct Case {
        // A string-table number; 0 selects the standard caption "QELTA Error".
        uint32_t caption;
        uint32_t type;
        const char* expectCaption;
        uint32_t expectType;
        int answer;
    };
    const Case cases[] = {
        {0, MB_RETRYCANCEL | MB_ICONWARNING, "QELTA Error", MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL},
        {97, MB_OK, "QELTA Error handling Mailing List Digest", MB_OK, IDOK},
    };
    for (const Case& c : cases) {
        // Notices pile up, and the check for exactly one holds only if the list is emptied for
        // each row.
        ClearShellNotices();
        EXPECT_EQ(ResourceBox(102, c.caption, c.type), c.answer);
        std::vector<Notice> notices = ShellNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, StringTableText(102));
        EXPECT_EQ(notices[0].caption, c.expectCaption);
        EXPECT_EQ(notices[0].type, c.expectType);
    }
    ClearShellNotices();
    ResourceBoxHelp(102, 0, MB_OK, 0x8000 | 102);
    ASSERT_EQ(ShellNotices().size(), 1u);
    EXPECT_EQ(ShellNotices()[0].type, MB_OK | MB_HELP);
    // Plain boxes are not logged.
    EXPECT_EQ(Read("QELTA.LOG"), "");
}

}  // namespace
}  // namespace qelta
