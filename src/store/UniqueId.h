// UniqueId - the counter that numbers every stored message.
//
// NEXTUIDL.DAT in the base directory holds exactly 4 bytes, the last id
// handed out (32-bit little-endian). Ids only grow and survive restarts;
// the write is synced before the id is handed out, so a crash never makes
// the server hand out an id twice (a POP3 client would take the second
// message for one it already has). 0 is never an id.
#pragma once

#include <cstdint>

namespace qelta {

// The next id, or 0 (logged, last error set) when the counter cannot be
// read or written; a delivery that gets 0 must fail and keep its message.
uint32_t NextUniqueId();

}  // namespace qelta
