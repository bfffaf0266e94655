// ScrambleTest - the password letter form and the record scramble are reversible.
#include "core/Scramble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelta {
namespace {

// Checks that both scrambles are undone by the same key. The password form writes two letters from
// A to Z for each byte and is tried with the four field keys listed here, while the block form
// changes bytes in place and is tried with keys 0 to 255.
constexpr uint32_t kFieldKeys[] = {kLoginPasswordKey, kConnectionPasswordKey, kPop3PasswordKey,
                                   kExportPasswordKey};

TEST(ScrambleTest, EveryByteValueRoundTripsForEachKey) {
  // 1..255 at every position of a 255-byte password; 0 ends a password.
  std::string clear;
  for (int b = 1; b < 256; ++b) clear += static_cast<char>(b);
  for (uint32_t key : kFieldKeys) {
    std::string letters = ScramblePassword(clear, key);
    ASSERT_EQ(letters.size(), clear.size() * 2);
    for (char c : letters) ASSERT_TRUE(c >= 'A' && c <= 'Z') << key;
    EXPECT_EQ(UnscramblePassword(letters, key), clear) << key;
    // A neighbouring key must not give the password back, which shows that the key really takes
    // part.
    EXPECT_NE(UnscramblePassword(letters, key + 1), clear);
  }
}

TEST(ScrambleTest, BlocksRoundTripForEveryRecordKey) {
  std::vector<uint8_t> clear(600);
  // 7 is odd, so the products run through all 256 byte values before they repeat.
  for (size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t key = 0; key < 256; ++key) {
    std::vector<uint8_t> block = clear;
    ScrambleBlock(block.data(), block.size(), key);
    ASSERT_NE(block, clear) << key;
    UnscrambleBlock(block.data(), block.size(), key);
    ASSERT_EQ(block, clear) << key;
  }
  for (int b = 0; b < 256; ++b)
    for (size_t i : {size_t{0}, size_t{1}, size_t{255}, size_t{4095}})
      ASSERT_EQ(UnscrambleByte(ScrambleByte(static_cast<uint8_t>(b), i, 9), i, 9), b);
}

TEST(ScrambleTest, UnscrambleStopsAtDamage) {
  std::string letters = ScramblePassword("secret", kPop3PasswordKey);
  // Seven letters are three whole pairs and a half; the half is dropped.
  EXPECT_EQ(UnscramblePassword(letters.substr(0, 7), kPop3PasswordKey), "sec");  // incomplete pair
  std::string damaged = letters;
  // Index 4 opens the third pair, and a lower-case letter is outside the alphabet, so only the two
  // bytes before it survive.
  damaged[4] = 'z';
  EXPECT_EQ(UnscramblePassword(damaged, kPop3PasswordKey), "se");
  EXPECT_EQ(UnscramblePassword("", kPop3PasswordKey), "");
  EXPECT_EQ(ScramblePassword("", kPop3PasswordKey), "");
}

}  // namespace
}  // namespace qelta
