// StringTest - the growable text: search, parts, scanning, numbers, formatting.
#include "core/String.h"

#include <gtest/gtest.h>

#include "LogFixture.h"
#include "platform/Registry.h"

namespace qelta {
namespace {

TEST(StringTest, FindReturnsPositionOrMinusOne) {
  String s("Received: from Host.Example by host.example");
  EXPECT_EQ(s.Find(':'), 8);
  EXPECT_EQ(s.Find(':', 9), -1);
  EXPECT_EQ(s.Find('R', 1000), -1);
  EXPECT_EQ(s.FindNoCase("HOST.example"), 15);
  EXPECT_EQ(s.FindNoCase("host.EXAMPLE", 16), 31);
  EXPECT_EQ(s.FindNoCase("nowhere"), -1);
  EXPECT_EQ(s.FindNoCase("x", 1000), -1);
  EXPECT_EQ(s.FindLastNoCase("HOST"), 31);
  EXPECT_EQ(s.FindLastNoCase("received"), 0);
  EXPECT_EQ(s.FindLastNoCase("not in the text"), -1);
  EXPECT_EQ(String().FindLastNoCase("a"), -1);
  EXPECT_EQ(String("ab").FindLastNoCase("abc"), -1);
}

TEST(StringTest, PartsStayInsideTheText) {
  String s("abcdef");
  EXPECT_EQ(s.Mid(2), "cdef");
  EXPECT_EQ(s.Mid(2, 3), "cde");
  EXPECT_EQ(s.Mid(4, 100), "ef");
  EXPECT_EQ(s.Mid(6), "");
  EXPECT_EQ(s.Mid(100, 2), "");
  EXPECT_EQ(s.Left(2), "ab");
  EXPECT_EQ(s.Left(100), "abcdef");
  EXPECT_EQ(s.Right(2), "ef");
  EXPECT_EQ(s.Right(100), "abcdef");
  EXPECT_EQ(s.At(5), 'f');
  EXPECT_EQ(s.At(6), '\0');
  s.Truncate(100);
  EXPECT_EQ(s, "abcdef");
  s.Truncate(3);
  EXPECT_EQ(s, "abc");
}

TEST(StringTest, TrimRemovesBlanksAndLineEnds) {
  EXPECT_EQ(String(" \t a b \r\n").TrimRight(), " \t a b");
  EXPECT_EQ(String(" \t a b \r\n").TrimLeft(), "a b \r\n");
  EXPECT_EQ(String("\r\n \t").Trim(), "");
  EXPECT_EQ(String("x").Trim(), "x");
}

TEST(StringTest, ComparisonsWithAndWithoutCase) {
  EXPECT_TRUE(String() == String(""));
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)) == "");
  EXPECT_FALSE(String("Abc") == "abc");
  EXPECT_TRUE(String("Abc").EqualsNoCase("aBC"));
  EXPECT_FALSE(String("Abc").EqualsNoCase("aBCd"));
  EXPECT_EQ(String("abc").CompareNoCase("ABD"), -1);
  EXPECT_EQ(String("abc").CompareNoCase("AB"), 1);
  EXPECT_EQ(String("abc").CompareNoCase("ABC"), 0);
  EXPECT_TRUE(String("MAIL FROM:<a@b>").BeginsWithNoCase("mail from:"));
  EXPECT_TRUE(String("RCPT").BeginsWithNoCase("rcpt to:", 4));
  EXPECT_FALSE(String("RCP").BeginsWithNoCase("rcpt"));
  EXPECT_EQ(String("a1-Z").MakeUpper(), "A1-Z");
}

TEST(StringTest, TokenScanSkipsSeparatorRuns) {
  String s(";;one, two;;three;");
  EXPECT_EQ(s.NextToken(";, ", true), "one");
  EXPECT_EQ(s.NextToken(";, "), "two");
  EXPECT_EQ(s.NextToken(";, "), "three");
  EXPECT_EQ(s.NextToken(";, "), "");
  EXPECT_EQ(s.NextToken(";, "), "");
  EXPECT_EQ(s.NextToken(";, ", true), "one");  // restart
  EXPECT_EQ(String(";;;").NextToken(";", true), "");
}

TEST(StringTest, NumbersFromText) {
  const struct {
    const char* text;
    int32_t decimal;
    uint32_t hex;
  } cases[] = {
      {"", 0, 0},
      {"  42xyz", 42, 0x42},
      {"-17", -17, 0xFFFFFFE9u},
      {"+5", 5, 5},
      {"0x1F", 0, 0x1F},
      {"ff", 0, 0xFF},
      {"99999999999", 2147483647, 0xFFFFFFFFu},
      {"-99999999999", -2147483647 - 1, 0xFFFFFFFFu},
      {"abc", 0, 0xABC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.text).DecimalValue(), c.decimal) << c.text;
    EXPECT_EQ(String(c.text).HexValue(), c.hex) << c.text;
  }
}

TEST(StringTest, AppendAndFormatHaveNoFixedLimit) {
  String s("ab");
  s += s;  // appending itself
  EXPECT_EQ(s, "abab");
  s += 'c';
  s.AppendPrintf("-%d-%s", 7, "x");
  EXPECT_EQ(s, "ababc-7-x");
  std::string big(20000, 'q');
  EXPECT_EQ(String::Format("<%s>", big.c_str()).Length(), 20002u);
  EXPECT_EQ(String().Printf("%u", 0u), "0");
}

TEST(StringTest, BoundedFormatCutsLikeAFixedBuffer) {
  EXPECT_EQ(FormatBounded(6, "%s", "abcdefgh"), "abcde");
  EXPECT_EQ(FormatBounded(6, "%d", 12), "12");
  EXPECT_EQ(FormatBounded(0, "%d", 12), "");
}

TEST(StringTest, ImpossibleSizeThrowsTheResizeText) {
  String s("x");
  try {
    s.Append("y", static_cast<size_t>(-1) / 2);
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "Out Of Memory on String Resize");
  }
  EXPECT_EQ(s, "x");
}

TEST(StringTest, RegistryValueOrDefault) {
  RegistryTree tree;
  const char* key = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA";
  String s;
  EXPECT_FALSE(s.ReadRegistry(tree, key, "Missing", "fallback"));
  EXPECT_EQ(s, "fallback");
  EXPECT_FALSE(s.ReadRegistry(tree, key, "Missing"));
  EXPECT_EQ(s, "");

  String(std::string(5000, 'v')).WriteRegistry(tree, key, "Long");
  String().WriteRegistry(tree, key, "Empty");
  EXPECT_TRUE(s.ReadRegistry(tree, key, "long", "fallback"));
  EXPECT_EQ(s.Length(), 5000u);
  EXPECT_TRUE(s.ReadRegistry(tree, key, "Empty", "fallback"));
  EXPECT_EQ(s, "");
}

using StringTableLoadTest = testing_support::LogFixture;

TEST_F(StringTableLoadTest, LoadsEntryOrLogsTheMissingId) {
  EXPECT_EQ(String::FromStringTable(43), "QELTA Error");
  EXPECT_EQ(String::FromStringTable(9), "");
  EXPECT_NE(Read("QELTA.LOG").find("Warning: implicit LoadString(9) failed\r\n"), std::string::npos);
  EXPECT_NE(Read("ERRORS.LOG").find("Warning: implicit LoadString(9) failed"), std::string::npos);
}

}  // namespace
}  // namespace qelta
