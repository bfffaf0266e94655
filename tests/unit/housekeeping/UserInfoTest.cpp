// UserInfoTest - LDAP.DAT lookups and saves, the information and plan
// files, and the readers handed to the Finger and LDAP servers.
#include "housekeeping/UserInfo.h"

#include <gtest/gtest.h>

#include "servers/UserInfoSource.h"
#include "store/Mailbox.h"
#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

// Gives each test a user, alice, whose mailbox directory dir_ exists. The tests use bob, who gets
// no mailbox here, for the case of absent files.
class UserInfoTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    alice_ = User("alice");
    dir_ = MakeMailbox(alice_);
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to build
    // paths from an empty directory name.
    ASSERT_FALSE(dir_.empty());
  }
  // Writes the bytes directly, not through the functions under test, so a test controls line ends
  // and the case of the file name.
  void Write(const std::string& name, const std::string& text) { WriteFileBytes(dir_ + "/" + name, text); }
  UserRecord alice_;
  std::string dir_;
};

TEST_F(UserInfoTest, DirectoryAttributeLookups) {
  Write("ldap.dat",  // made by hand in another case: still found
        "telephoneNumber: 555 1234\r\nTELEPHONENUMBER:999\r\nno colon here\r\nsn:::Liddell\r\n"
        "empty:\r\nurl:http://x:8080/\n");
  // A missing attribute and one with an empty value give the same result, so callers cannot tell
  // them apart. Only the first run of colons separates, which is why the url value keeps its own.
  struct Case {
    const char* attribute;
    const char* value;
  } cases[] = {
      {"telephoneNumber", " 555 1234"},  // untrimmed; the first line counts
      {"telephonenumber", " 555 1234"},
      {"sn", "Liddell"},                 // a run of colons is one separator
      {"url", "http://x:8080/"},
      {"empty", ""},
      {"missing", ""},
      {"no colon here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, GetDirectoryAttribute(alice_, c.attribute)) << c.attribute;
  EXPECT_EQ("", GetDirectoryAttribute(User("bob"), "sn")) << "no file: every value empty";
}

TEST_F(UserInfoTest, SaveAndLoadAttributes) {
  // Names are cut to 100 characters and values to 500. The pair with a line break in its value is
  // dropped whole, since its second half would become a line of its own in the file.
  DirectoryAttributes pairs = {{"sn", "Liddell"}, {std::string(120, 'n'), std::string(600, 'v')},
                               {"bad", "two\r\nlines"}};
  ASSERT_TRUE(SaveDirectoryAttributes(alice_, pairs));
  EXPECT_EQ("sn:Liddell\r\n" + std::string(100, 'n') + ":" + std::string(500, 'v') + "\r\n",
            ReadFileBytes(dir_ + "/LDAP.DAT"));
  DirectoryAttributes loaded;
  ASSERT_TRUE(LoadDirectoryAttributes(alice_, loaded));
  ASSERT_EQ(2u, loaded.size());
  EXPECT_EQ((std::pair<std::string, std::string>{"sn", "Liddell"}), loaded[0]);
  // Loading reports an absent file with false, whereas a single lookup just returns an empty
  // value.
  EXPECT_FALSE(LoadDirectoryAttributes(User("bob"), loaded));
}

TEST_F(UserInfoTest, TextFilesThroughTheServersSource) {
  // Connects the readers that ReadUserText and ReadDirectoryAttribute go through. The empty source
  // set at the end keeps them from staying installed for later tests.
  InstallUserInfo();
  Write("UserPlan.Txt", "line one\r\nline two\nlast");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadUserText(alice_, UserTextFile::Plan, lines));
  // CRLF, a bare LF and a last line without any end all give clean lines.
  EXPECT_EQ((std::vector<std::string>{"line one", "line two", "last"}), lines);
  EXPECT_FALSE(ReadUserText(alice_, UserTextFile::Info, lines));
  ASSERT_TRUE(WriteUserText(alice_, kUserInfoFile, "Full Name: Alice\r\n"));
  // The same read failed a moment ago, so the earlier miss must not be remembered.
  ASSERT_TRUE(ReadUserText(alice_, UserTextFile::Info, lines));
  EXPECT_EQ((std::vector<std::string>{"Full Name: Alice"}), lines);
  Write("LDAP.DAT", "sn:Liddell\r\n");
  EXPECT_EQ("Liddell", ReadDirectoryAttribute(alice_, "SN"));
  SetUserInfoSource({});
}

TEST_F(UserInfoTest, SetPlanCutsLongLines) {
  ASSERT_TRUE(SetUserPlan(alice_, {std::string(300, 'p'), "short"}));
  // Lines are cut to 255 characters and end in LF alone, unlike the CRLF of LDAP.DAT.
  EXPECT_EQ(std::string(255, 'p') + "\nshort\n", ReadFileBytes(dir_ + "/UserPlan.Txt"));
  std::vector<std::string> lines;
  ASSERT_TRUE(QueryUserPlan(alice_, lines));
  EXPECT_EQ((std::vector<std::string>{std::string(255, 'p'), "short"}), lines);
}

TEST_F(UserInfoTest, EditorIsLeftToTheConsoleWithoutATerminal) {
  // The tests run without a terminal on standard input.
  if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_FALSE(EditUserText(alice_, kUserPlanFile, kDefaultPlanText));
  // The refusal must also leave no backup copy of the plan behind.
  EXPECT_FALSE(fs::exists(dir_ + "/UserPlan_old.Txt"));
}

}  // namespace
}  // namespace qelta::testing
