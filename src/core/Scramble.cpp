// Scramble - password letter form and block scramble.
#include "core/Scramble.h"

namespace qelta {

uint8_t ScrambleByte(uint8_t b, size_t i, uint32_t key) {
  uint32_t sum = b + kScrambleStep * static_cast<uint32_t>(i) + kScrambleMultiplier * key;
  return static_cast<uint8_t>(sum & 0xFF) ^ kScrambleMask;
}

uint8_t UnscrambleByte(uint8_t b, size_t i, uint32_t key) {
  uint32_t v = static_cast<uint8_t>(b ^ kScrambleMask);
  return static_cast<uint8_t>((v - kScrambleStep * static_cast<uint32_t>(i) - kScrambleMultiplier * key) & 0xFF);
}

void ScrambleBlock(uint8_t* data, size_t n, uint32_t key) {
  for (size_t i = 0; i < n; ++i) data[i] = ScrambleByte(data[i], i, key);
}

void UnscrambleBlock(uint8_t* data, size_t n, uint32_t key) {
  for (size_t i = 0; i < n; ++i) data[i] = UnscrambleByte(data[i], i, key);
}

std::string ScramblePassword(std::string_view clear, uint32_t key) {
  std::string out;
  out.reserve(clear.size() * 2);
  for (size_t i = 0; i < clear.size(); ++i) {
    uint8_t s = ScrambleByte(static_cast<uint8_t>(clear[i]), i, key);
    out += static_cast<char>(kScrambleHighBase + (s >> 4));
    out += static_cast<char>(kScrambleLowBase + (s & 0x0F));
  }
  return out;
}

std::string UnscramblePassword(std::string_view scrambled, uint32_t key) {
  std::string out;
  for (size_t i = 0; i + 1 < scrambled.size(); i += 2) {
    int high = scrambled[i] - kScrambleHighBase;
    int low = scrambled[i + 1] - kScrambleLowBase;
    if (high < 0 || high > 15 || low < 0 || low > 15) break;  // not our letters: stored text is damaged
    uint8_t b = UnscrambleByte(static_cast<uint8_t>((high << 4) | low), i / 2, key);
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace qelta
