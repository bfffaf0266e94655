// ShellTest - default answers of boxes and the bounded notice list.
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace qelta {
namespace {

// Checks that a message box returns an answer at once and leaves a notice behind. DefaultButton
// picks the answer from the type flags, and ShellMessageBox must return the same one. The notices
// form a process-wide list with a size limit, so tests clear it around their work.
TEST(ShellTest, BoxesAnswerWithTheirSafeDefault) {
    struct Case {
        uint32_t type;
        int want;
    };
    // Sets with Cancel or Abort but no Yes give that button whatever the default flag says; sets
    // with Yes follow the flag.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR | MB_HELP, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first is default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(DefaultButton(c.type), c.want);
        EXPECT_EQ(ShellMessageBox("text", "caption", c.type), c.want);
    }
    ClearShellNotices();
}

TEST(ShellTest, NoticesKeepTheNewestInOrder) {
    FakeClock clock(5000);
    SetClockForTesting(&clock);
    ClearShellNotices();
    // Five boxes too many push out boxes 0 to 4. Box i is stamped 5000 + i, so the oldest one left
    // is box 5 at 5005.
    for (size_t i = 0; i < kMaxShellNotices + 5; ++i) {
        ShellMessageBox("box " + std::to_string(i), "QELTA", MB_ICONINFORMATION);
        clock.Advance(1);
    }
    std::vector<Notice> notices = ShellNotices();
    ASSERT_EQ(notices.size(), kMaxShellNotices);
    EXPECT_EQ(notices.front().text, "box 5");
    EXPECT_EQ(notices.front().wallMs, 5005);
    EXPECT_EQ(notices.back().text, "box " + std::to_string(kMaxShellNotices + 4));
    EXPECT_EQ(notices.back().caption, "QELTA");
    EXPECT_EQ(notices.back().type, MB_ICONINFORMATION);
    ClearShellNotices();
    EXPECT_TRUE(ShellNotices().empty());
    // The fake clock lives on this stack frame, so it must be unhooked before the test returns.
    SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace qelta
