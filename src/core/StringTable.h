// StringTable - the numbered texts of the server (box texts, captions, log formats).
//
// Texts are looked up by their fixed numbers so that every part of the program
// that shows or logs one uses the same wording.
#pragma once

#include <cstdint>

namespace qelta {

// The text of entry id; nullptr when there is no such entry.
const char* StringTableText(uint32_t id);

}  // namespace qelta
