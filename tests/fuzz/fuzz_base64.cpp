// fuzz_base64 - the Base64 decoder over arbitrary text (AUTH exchanges, MIME parts).
//
// Decoding never writes past its buffer, yields at most 3 bytes per 4 characters,
// and what it yields encodes and decodes back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> out(size * 3 / 4 + 1);
  size_t n = qelta::Base64Decode(text, out.data(), out.size());
  if (n > out.size()) std::abort();
  out.resize(n);
  qelta::String again = qelta::Base64Encode(out.data(), out.size());
  if (qelta::Base64Decode(again) != out) std::abort();
  // A short buffer gets a prefix of the same bytes.
  uint8_t small[5];
  size_t m = qelta::Base64Decode(text, small, sizeof small);
  if (m > sizeof small || std::vector<uint8_t>(small, small + m) != std::vector<uint8_t>(out.begin(), out.begin() + std::min(m, out.size())))
    std::abort();
  return 0;
}
