// Md5 - the MD5 message digest (RFC 1321).
//
// Used by the POP3 server to check APOP logins: the digest of the greeting's
// time stamp followed by the user's password, written as 32 lower-case hex
// digits. Incremental (Update may be called any number of times) so callers
// need not join their inputs first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t length);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  // Ends the computation; the object must be Reset before it is used again.
  std::array<uint8_t, 16> Final();
  void Reset();

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_;
  uint8_t buffer_[64];
};

// 32 lower-case hexadecimal digits of the digest of text.
std::string Md5Hex(std::string_view text);

}  // namespace qelta
