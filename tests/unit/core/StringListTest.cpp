// StringListTest - splitting settings lists and joining them back.
#include "core/StringList.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

TEST(StringListTest, SplitSkipsEmptyItemsAndJoinRebuilds) {
  StringList items = SplitString("a.example;\r\nb.example,,c.example;", "\r\n,;");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "a.example");
  EXPECT_EQ(items[2], "c.example");
  EXPECT_EQ(JoinStrings(items, ";"), "a.example;b.example;c.example");
  EXPECT_TRUE(SplitString("", ";").empty());
  EXPECT_TRUE(SplitString(";;", ";").empty());
  EXPECT_EQ(JoinStrings({}, ";"), "");
  EXPECT_EQ(JoinStrings({String("one")}, ", "), "one");
}

}  // namespace
}  // namespace qelta
