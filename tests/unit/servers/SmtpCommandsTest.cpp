// SmtpCommandsTest - taking the address out of MAIL FROM and RCPT TO.
#include "servers/SmtpCommands.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

TEST(SmtpCommandsTest, AddressOfMailAndRcpt) {
  struct Case {
    const char* argument;
    bool forMail;
    const char* address;
    bool bracketed;
  };
  const Case cases[] = {
      {"<a@b.example>", true, "a@b.example", true},
      {" <a@b.example> SIZE=1200", true, "a@b.example", true},
      {"Name <a@b.example> <c@d>", false, "a@b.example", true},
      {"<>", true, "", true},
      {"<a@b.example", true, "a@b.example", true},
      {"<a@b.example", false, "", true},
      {" \ta@b.example \r", true, "a@b.example", false},
      {"", false, "", false},
      {"a>b<c>", false, "c", true},
  };
  for (const Case& c : cases) {
    SmtpAddress a = ExtractSmtpAddress(c.argument, c.forMail);
    EXPECT_EQ(a.address, c.address) << c.argument << " mail=" << c.forMail;
    EXPECT_EQ(a.bracketed, c.bracketed) << c.argument;
  }
}

}  // namespace
}  // namespace qelta
