// fuzz_password - unscrambling password letters from the registry or an import file.
//
// Whatever the text, unscrambling stops cleanly, and scrambling the result gives
// back the part of the text it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (uint32_t key : {qelta::kLoginPasswordKey, qelta::kConnectionPasswordKey, qelta::kPop3PasswordKey,
                       qelta::kExportPasswordKey}) {
    std::string clear = qelta::UnscramblePassword(text, key);
    if (clear.size() * 2 > size) std::abort();
    if (text.substr(0, clear.size() * 2) != qelta::ScramblePassword(clear, key)) std::abort();
  }
  return 0;
}
