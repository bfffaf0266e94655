// FileHelpers - line reading, formatted writing and scrambled record I/O on plain fds.
//
// The user list and mapping files are read and written as scrambled blocks; text
// data files are read one line at a time with ReadLine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelta {

// Reads one line byte by byte. Stops after a LF (stored only with keepLineEnds);
// CRs are dropped unless keepLineEnds; stores at most size - 1 characters and a
// terminator (the rest of a longer line is left for the next call). False on a
// read error (last error set), or at the end of the file when nothing was read.
bool ReadLine(int fd, char* buffer, size_t size, bool keepLineEnds);

// Formats into 10000 bytes and writes the text with one write call (looped
// until every byte is out). False with last error on failure.
bool HandlePrintf(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// One block, scrambled byte by byte with key (see core/Scramble.h). count is the
// number of bytes written / read (fewer than n at the end of the file); a block of
// length 0 transfers nothing and reports 0. False with last error on an I/O error.
bool ScrambledWrite(int fd, const void* data, size_t n, size_t& count, uint32_t key);
bool ScrambledRead(int fd, void* buffer, size_t n, size_t& count, uint32_t key);

}  // namespace qelta
