// BerReaderTest - the BER writer's exact bytes, and the reader's refusal of
// every length and tag form that could make it read or allocate too much.
#include "servers/BerReader.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::LoggingFixture;

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

TEST(BerWriterTest, Encodings) {
  struct Case {
    std::string got;
    const char* hex;
  } cases[] = {
      {BerInteger(0x02, 0), "020100"},
      {BerInteger(0x02, 127), "02017f"},
      {BerInteger(0x02, 128), "02020080"},
      {BerInteger(0x02, 200), "020200c8"},
      {BerInteger(0x02, 256), "02020100"},
      {BerInteger(0x02, -1), "0201ff"},
      {BerInteger(0x02, -129), "0202ff7f"},
      {BerInteger(0x0A, 0x7fffffff), "0a047fffffff"},
      {BerString("ab"), "04026162"},
      {BerLength(127), "7f"},
      {BerLength(128), "8180"},
      {BerLength(300), "82012c"},
      {BerLength(70000), "83011170"},
      {BerConstructed(0x30, BerString("")), "30020400"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hex, Hex(c.got));
}

TEST(BerIntegerValueTest, SignExtendsShortNegatives) {
  struct Case {
    std::string content;
    int32_t value;
  } cases[] = {{"", 0},
               {"\x05", 5},
               {"\xff", -1},
               {std::string("\x00\xc8", 2), 200},
               {std::string("\x80\x00\x00", 3), -8388608},
               {"\xff\xff\xff\xff", -1},
               {"\x7f\xff\xff\xff", 0x7fffffff}};
  for (const Case& c : cases) EXPECT_EQ(c.value, BerIntegerValue(c.content)) << Hex(c.content);
}

class BerReaderTest : public LoggingFixture {};

TEST_F(BerReaderTest, ReadsTagsAndNestedElements) {
  // [APPLICATION 3] { OCTET STRING "x", [31 high form = 40] "" }
  const std::string data = std::string("\x63\x06\x04\x01x\x9f\x28\x00", 8);
  BerReader r(data, 1);
  BerElement e;
  ASSERT_TRUE(r.ReadElement(e));
  EXPECT_EQ(kBerApplication | 3u, e.tag);
  EXPECT_TRUE(r.AtEnd());
  BerReader inner(e.content, 1, e.offset);
  std::string s;
  ASSERT_TRUE(inner.ReadString(s));
  EXPECT_EQ("x", s);
  ASSERT_TRUE(inner.ReadElement(e));
  EXPECT_EQ(kBerContext | 40u, e.tag);
  EXPECT_TRUE(inner.AtEnd());
}

TEST_F(BerReaderTest, RefusesLengthsAndTagsThatDoNotFit) {
  struct Case {
    const char* name;
    std::string data;
    const char* log;
  } cases[] = {
      {"indefinite length", std::string("\x30\x80\x00\x00", 4), "Invalid Length form 0x80"},
      {"five length octets", std::string("\x04\x85\x00\x00\x00\x00\x01x", 8), "Invalid Length form 0x85"},
      {"gigabytes", "\x04\x84\x7f\xff\xff\xff", "Invalid Length 0x7fffffff (only 0x00000000 left)"},
      {"child longer than parent", "\x04\x05" "abc", "Invalid Length 0x00000005 (only 0x00000003 left)"},
      {"tag number continued", "\x1f\x81\x01\x00", "Invalid TAG form 0x1f 0x81"},
      {"ends inside the header", "\x04", "Request ends inside an element"},
      {"ends inside the length", "\x04\x82\x01", "Request ends inside an element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BerReader r(c.data, 7);
    BerElement e;
    EXPECT_FALSE(r.ReadElement(e));
    EXPECT_NE(std::string::npos, MainLog().find(c.log));
  }
}

TEST_F(BerReaderTest, TypedReadersCheckTheTag) {
  const std::string text4("\x04\x01\x01", 3), integer2("\x02\x01\x01", 3);
  BerReader r(text4, 1);
  int32_t v;
  EXPECT_FALSE(r.ReadInteger(kBerInteger, v));
  EXPECT_NE(std::string::npos, MainLog().find("Invalid TAG - 4 (not 2)"));
  BerReader s(integer2, 1);
  std::string text;
  EXPECT_FALSE(s.ReadString(text));
  EXPECT_NE(std::string::npos, MainLog().find("Invalid TAG - 2 (not 4)"));
}

}  // namespace
}  // namespace qelta
