// Base64 - RFC 2045 encoding and decoding.
//
// Used for SMTP/POP3 authentication exchanges and MIME parts. Encoding inserts no
// line breaks; decoding is forgiving: anything outside the alphabet is skipped and
// the first "=" ends the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/String.h"

namespace qelta {

String Base64Encode(const void* data, size_t n);
String Base64Encode(std::string_view bytes);
// Decodes into out (at most outSize bytes; decoding stops when it is full) and
// returns the number of bytes produced.
size_t Base64Decode(std::string_view text, uint8_t* out, size_t outSize);
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace qelta
