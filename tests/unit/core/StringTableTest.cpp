// StringTableTest - lookup of numbered texts.
#include "core/StringTable.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

TEST(StringTableTest, KnownIdsGiveTheirTextOthersNull) {
  EXPECT_STREQ(StringTableText(12), "Pop3 Server not started - Couldn't create socket - %.100s\n");
  EXPECT_STREQ(StringTableText(43), "QELTA Error");
  EXPECT_STREQ(StringTableText(270), "1.2.5");
  EXPECT_STREQ(StringTableText(287),
               "The QELTA File Transfer client \"%.100s\" (%d) encountered a problem creating the remote\n"
               "file \"%.300s\" or copying the local data to it.\nThe error was %.100s\n");
  for (uint32_t missing : {0u, 11u, 103u, 281u, 288u, 0x10000u}) EXPECT_EQ(StringTableText(missing), nullptr) << missing;
}

}  // namespace
}  // namespace qelta
