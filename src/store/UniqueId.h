// UniqueId - the counter that numbers every stored message.
//
// NEXTUIDL.DAT in the base directory holds exactly 4 bytes (32-bit
// little-endian): no id above that number has been handed out. Ids only
// grow and survive restarts; 0 is never an id. Ids are reserved in blocks:
// the end of a block is synced into the file before the block's first id
// is handed out, and the rest come from memory, so a message costs no
// flush of its own here. A restart or a crash skips what is left of a
// block, which is harmless (ids need only be unique and growing); handing
// out an id twice is not (a POP3 client would take the second message for
// one it already has), and that no crash can cause.
#pragma once

#include <cstdint>

namespace qelta {

// Ids reserved with one write (and flush) of the file, made under
// StoreLock; a crash skips what is left of a block. A message to a hundred
// users takes a hundred ids.
inline constexpr uint32_t kUniqueIdBlock = 16384;

// The next id, or 0 (logged, last error set) when the counter cannot be
// read or written; a delivery that gets 0 must fail and keep its message.
uint32_t NextUniqueId();

// Tests only: forgets the ids reserved in memory, as a restart does.
void ResetUniqueIdsForTesting();

}  // namespace qelta
