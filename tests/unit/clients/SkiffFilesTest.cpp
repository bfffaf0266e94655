// Tests of what the two sides of a file transfer agree on: the directory a
// setting names, the request's bytes and the envelope recipient reader.
#include "clients/SkiffFiles.h"
#include "clients/SkiffServer.h"

#include <gtest/gtest.h>

namespace qelta::testing {
namespace {

TEST(SkiffFilesTest, SettingNamesADirectory) {
    struct Case {
        const char* setting;
        const char* dir;
    } cases[] = {
        {"\\/mnt/office/qelta", "/mnt/office/qelta"},
        {"\\/mnt/office/qelta/", "/mnt/office/qelta"},
        {"\\mnt\\office\\qelta", "/mnt/office/qelta"},
        {"\\", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(SkiffDirectory(c.setting), c.dir) << c.setting;
}

TEST(SkiffFilesTest, RequestHoldsNoPasswordAndMatchesOnlyItsOwn) {
    const std::string request = SkiffRequest("Ann", "s3cret-pw");
    ASSERT_EQ(request.size(), kSkiffRequestSize);
    EXPECT_EQ(request.find("s3cret-pw"), std::string::npos) << "the share must not show the password";
    struct Case {
        const char* user;
        const char* password;
        bool matches;
    } cases[] = {
        {"Ann", "s3cret-pw", true},
        {"ann", "s3cret-pw", true},   // user ids compare without case
        {"Ann", "S3cret-pw", false},  // passwords compare exactly
        {"Ann", "s3cret-p", false},
        {"bob", "s3cret-pw", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkiffRequestMatches(request, c.user, c.password), c.matches) << c.user << "/" << c.password;
    // A request in the clear (the password, NUL-padded) is not taken.
    std::string clear = "s3cret-pw";
    clear.resize(kSkiffRequestSize, '\0');
    EXPECT_FALSE(SkiffRequestMatches(clear, "Ann", "s3cret-pw"));
    EXPECT_FALSE(SkiffRequestMatches(request.substr(0, 100), "Ann", "s3cret-pw"));
    EXPECT_FALSE(SkiffRequestMatches(SkiffRequest("Ann", ""), "Ann", "x"));
}

TEST(SkiffFilesTest, EnvelopeRecipients) {
    struct Case {
        const char* command;
        const char* address;
    } cases[] = {
        {"RCPT TO:<ann@example.org>", "ann@example.org"},
        {"rcpt to:<ann@example.org> NOTIFY=NEVER", "ann@example.org"},
        {"RCPT TO:<ann@example.org", ""},
        {"RCPT TO:  bob@example.org  ", "bob@example.org"},
        {"RCPT TO:<>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SkiffRecipient(c.command), c.address) << c.command;
}

}  // namespace
}  // namespace qelta::testing
