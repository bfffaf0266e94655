// Md5Test - MD5 against the RFC 1321 test suite and the RFC 1939 APOP example.
#include "servers/Md5.h"

#include <gtest/gtest.h>

#include <string>

namespace qelta {
namespace {

// The input is a std::string so that cases can be built by repeating a character; the digest is
// written in lower case, as Md5Hex returns it.
struct Md5Case {
  std::string input;
  const char* hex;
};

TEST(Md5, KnownDigests) {
  // Padding adds one byte and an eight-byte length. 55 bytes therefore just fill a block (55 + 1 +
  // 8 = 64), 56 spill into a second one, and 64 leave a block of padding alone.
  const Md5Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // The APOP example: time stamp followed by the shared secret.
      {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
      // Lengths on both sides of the padding boundary (55, 56, 64 bytes).
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  for (const Md5Case& c : cases) {
    EXPECT_EQ(Md5Hex(c.input), c.hex) << "input length " << c.input.size();
  }
}

TEST(Md5, PieceByPieceEqualsWhole) {
  std::string text;
  // 300 bytes make four full blocks of 64 and 44 bytes over, so both block processing and the
  // buffered rest are used.
  for (int i = 0; i < 300; ++i) text.push_back(char('a' + i % 26));
  // Split 0 makes the first Update empty; 63, 64 and 65 stop just before, at and after a block's
  // end; 200 leaves 8 bytes waiting for the second call.
  for (size_t split : {size_t(0), size_t(1), size_t(55), size_t(63), size_t(64), size_t(65), size_t(200)}) {
    Md5 md5;
    md5.Update(std::string_view(text).substr(0, split));
    md5.Update(std::string_view(text).substr(split));
    std::array<uint8_t, 16> pieces = md5.Final();
    Md5 whole;
    whole.Update(text);
    EXPECT_EQ(pieces, whole.Final()) << "split at " << split;
  }
}

}  // namespace
}  // namespace qelta
