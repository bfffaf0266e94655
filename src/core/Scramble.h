// Scramble - the reversible password form of the registry and the record scramble.
//
// Passwords in the registry (and in the user export file) are kept as two capital
// letters per byte; the user and mapping files scramble whole records with the
// same arithmetic. The constants are shared with the configuration wizard, which
// writes the same registry values: change them and existing configurations and
// data files can no longer be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

// Byte i of a block with key k: ((b + kScrambleStep*i + kScrambleMultiplier*k) mod 256) ^ kScrambleMask.
constexpr uint32_t kScrambleStep = 29;
constexpr uint32_t kScrambleMultiplier = 53;
constexpr uint8_t kScrambleMask = 0xA7;
// Letter form: high four bits as an offset from kScrambleHighBase, low four bits
// from kScrambleLowBase (both leave room for 16 letters).
constexpr char kScrambleHighBase = 'A';
constexpr char kScrambleLowBase = 'K';

// Per-field keys.
constexpr uint32_t kLoginPasswordKey = 3;       // LoginPassword, Admin InitialAdminPassword
constexpr uint32_t kConnectionPasswordKey = 5;  // Ras\Conn%u Password
constexpr uint32_t kPop3PasswordKey = 7;        // MailServer Pop3Password
constexpr uint32_t kExportPasswordKey = 11;     // passwords in the user export file

uint8_t ScrambleByte(uint8_t b, size_t i, uint32_t key);
uint8_t UnscrambleByte(uint8_t b, size_t i, uint32_t key);
// In place, byte i of the block at offset i.
void ScrambleBlock(uint8_t* data, size_t n, uint32_t key);
void UnscrambleBlock(uint8_t* data, size_t n, uint32_t key);

// Clear text -> letters (twice as long).
std::string ScramblePassword(std::string_view clear, uint32_t key);
// Letters -> clear text; stops at the first incomplete pair, at a pair that is not
// two letters of the form, and at a byte that comes out as 0.
std::string UnscramblePassword(std::string_view scrambled, uint32_t key);

}  // namespace qelta
