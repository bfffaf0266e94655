// ErrorTextTest - texts for socket, system, dial-up and unknown codes.
#include "core/ErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrorCode.h"

namespace qelta {
namespace {

// Checks how an error code becomes text: the number followed by a bracketed description, or the
// bare number when none is found. Descriptions come from built-in tables, from the C library for
// errno values, or from a dial-up provider that can be installed at run time. That provider is
// shared state, and the row for 633 holds only while none is set.
TEST(ErrorTextTest, CodesGetTheirTableTexts) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {10061, "10061 [The attempt to connect was forcefully rejected.]"},
      {10004, "10004 [Blocking call was cancelled]"},
      {11001, "11001 [Host not found (Authoritative answer)]"},
      {10503, "10503 [No More Data]"},
      {2, "2 [The system cannot find the file specified.]"},
      {32, "32 [The process cannot access the file because it is being used by another process.]"},
      {112, "112 [There is not enough space on the disk.]"},
      {12345, "12345"},
      {633, "633"},  // dial-up code while no dial-up library is loaded
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text);
}

TEST(ErrorTextTest, ErrnoWithoutCodeUsesTheSystemText) {
  // The test leaves the number itself open; what matters is that ErrorText can get back from it to
  // the errno text.
  uint32_t code = ErrnoToError(EDOM);
  EXPECT_EQ(ErrorText(code), std::to_string(code) + " [" + std::strerror(EDOM) + "]");
}

TEST(ErrorTextTest, DialUpTextsComeFromTheProviderWhenLoaded) {
  SetDialUpErrorTextProvider([](uint32_t code, std::string& text) {
    if (code != 678) return false;
    // Longer than the room for a provider's text: of these 150 characters 100 are kept.
    text = std::string(150, 'n');
    return true;
  });
  EXPECT_EQ(ErrorText(678), "678 [" + std::string(100, 'n') + "]");
  // The provider returned false for this code, so a generic dial-up text replaces the bare number.
  EXPECT_EQ(ErrorText(633), "RAS ERROR 633");
  EXPECT_EQ(ErrorText(753), "753");  // outside the dial-up range
  EXPECT_EQ(ErrorText(5), "5 [Access is denied.]");
  // Removing the provider restores the bare number and keeps it from affecting other tests in the
  // process.
  SetDialUpErrorTextProvider(nullptr);
  EXPECT_EQ(ErrorText(678), "678");
}

TEST(ErrorTextTest, LastErrorTextUsesTheThreadsCode) {
  SetLastError(10060);
  EXPECT_EQ(LastErrorText(), "10060 [Operation Timed out.]");
}

}  // namespace
}  // namespace qelta
