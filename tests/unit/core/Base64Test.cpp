// Base64Test - RFC 4648 vectors and the forgiving decoder.
#include "core/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace qelta {
namespace {

// Checks the encoder and both forms of the decoder, one returning a vector and one filling a
// caller's buffer. The known vectors run in both directions and cover all three padding lengths;
// the later tests cover binary data, stray characters and the buffer limit.
TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* clear;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(std::string_view(c.clear)), c.encoded);
    std::vector<uint8_t> decoded = Base64Decode(c.encoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.clear) << c.encoded;
  }
}

TEST(Base64Test, AllByteValuesRoundTripWithoutLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  String encoded = Base64Encode(bytes);
  // 256 bytes make 86 groups of three, the last one padded, and 86 x 4 = 344.
  EXPECT_EQ(encoded.Length(), 344u);
  EXPECT_EQ(encoded.Find('\n'), -1);
  std::vector<uint8_t> decoded = Base64Decode(encoded);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
}

TEST(Base64Test, DecodeSkipsForeignCharactersAndStopsAtPadding) {
  std::vector<uint8_t> d = Base64Decode("Zm9v\r\nYmFy\r\n");
  EXPECT_EQ(std::string(d.begin(), d.end()), "foobar");
  // Skipping the blanks and the star leaves "Zm9vYg", which is "foob".
  d = Base64Decode(" Zm 9v*Yg==Zm9v");  // data after the first "=" is ignored
  EXPECT_EQ(std::string(d.begin(), d.end()), "foob");
}

TEST(Base64Test, DecodeStopsWhenTheBufferIsFull) {
  // The fourth byte is a marker: with a capacity of 3, six decoded bytes are cut to "foo" and 0xEE
  // must survive.
  uint8_t out[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(Base64Decode("Zm9vYmFy", out, 3), 3u);
  EXPECT_EQ(std::string(out, out + 3), "foo");
  EXPECT_EQ(out[3], 0xEE);
  // With no capacity the result is 0, even for valid input.
  EXPECT_EQ(Base64Decode("Zm9v", out, 0), 0u);
}

}  // namespace
}  // namespace qelta
