// StartupChecksTest - where data lives without a BasePath, and the words
// that ask for the usage text.
#include "core/StartupChecks.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

TEST(StartupChecks, DefaultBasePathFollowsTheUserAndXdg) {
  struct Case {
    const char* xdg;
    const char* home;
    unsigned euid;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/ann", 0, "/var/lib/qelta"},
      {"/x/data", "/home/ann", 1000, "/x/data/qelta"},
      {"relative", "/home/ann", 1000, "/home/ann/.local/share/qelta"},
      {nullptr, "/home/ann", 1000, "/home/ann/.local/share/qelta"},
      {"", "", 1000, "/var/tmp/qelta-1000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultBasePathFor(c.xdg, c.home, c.euid), c.expected) << (c.xdg ? c.xdg : "(unset)");
}

TEST(StartupChecks, HelpWords) {
  for (const char* w : {"-h", "--help", "/?", "/help", "/HELP"}) EXPECT_TRUE(IsHelpWord(w)) << w;
  for (const char* w : {"-help", "/SHUTDOWN", "help", ""}) EXPECT_FALSE(IsHelpWord(w)) << w;
}

}  // namespace
}  // namespace qelta
