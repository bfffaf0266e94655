// FingerServerTest - the Finger answers for list, detail and verbose
// queries, with the information and plan files read through the source
// the housekeeping layer installs.
#include "servers/FingerServer.h"

#include <gtest/gtest.h>

#include "servers/UserInfoSource.h"
#include "store/UserState.h"
#include "unit/servers/LineSessionFixture.h"

namespace qelta::testing {
namespace {

class FingerServerTest : public LineSessionFixture {
 protected:
  void SetUp() override {
    LineSessionFixture::SetUp();
    UserInfoSource source;
    source.readText = [](const UserRecord& u, UserTextFile f, std::vector<std::string>& lines) {
      if (u.UserId != "alice") return false;
      lines = f == UserTextFile::Info ? std::vector<std::string>{"Full Name: Alice"}
                                      : std::vector<std::string>{"Out today.", "Back soon."};
      return true;
    };
    SetUserInfoSource(source);
    SetWaitingCount("bob", 2);
  }
  void TearDown() override {
    SetUserInfoSource({});
    LineSessionFixture::TearDown();
  }
};

TEST_F(FingerServerTest, Answers) {
  const std::string kList =
      "UserId               Waiting Mail\r\n-------             --------------\r\n"
      "Postmaster           N\r\nalice                N\r\nbob                  Y\r\n";
  const std::string kAlice =
      "UserId: alice\r\nEmail Address: alice@office.example\r\n"
      "\r\nUser has no waiting messages\r\nPlan:\r\nOut today.\r\nBack soon.\r\n";
  const std::string kAliceVerbose =
      "UserId: alice\r\nEmail Address: alice@office.example\r\nFull Name: Alice\r\n"
      "\r\nUser has no waiting messages\r\nPlan:\r\nOut today.\r\nBack soon.\r\n";
  const std::string kBob =
      "UserId: bob\r\nEmail Address: bob@office.example\r\n\r\nUser has waiting messages\r\nNo Plan.\r\n";
  struct Case {
    const char* query;
    std::string answer;
  } cases[] = {
      {"", kList},
      {"/w", kList},
      {"ALI", kAlice},
      {"/W ali", kAliceVerbose},
      {"b", kBob},
      {"nobody", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.answer, FingerAnswer(c.query, 1));
  }
  // "a" is in Postmaster and alice but not in bob.
  std::string a = FingerAnswer("a", 1);
  EXPECT_NE(std::string::npos, a.find("UserId: Postmaster\r\n"));
  EXPECT_NE(std::string::npos, a.find("UserId: alice\r\n"));
  EXPECT_EQ(std::string::npos, a.find("UserId: bob\r\n"));
}

}  // namespace
}  // namespace qelta::testing
