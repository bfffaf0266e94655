// FileHelpers - line reading, formatted writing and scrambled blocks on plain fds.
#include "core/FileHelpers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>
#include <vector>

#include "core/Scramble.h"
#include "core/String.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {
constexpr size_t kFormatBufferSize = 10000;

// read() until n bytes or the end of the file; false on an error.
bool ReadFull(int fd, uint8_t* buffer, size_t n, size_t& count) {
  count = 0;
  while (count < n) {
    // Each call asks only for what is still missing, so a short read resumes where it stopped:
    // with n = 512 and 200 bytes received, the next call requests 312 at offset 200.
    ssize_t got = ::read(fd, buffer + count, n - count);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return false;
    }
    // The end of the file still returns true, so the caller must compare count with n to notice a
    // partial block.
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  return true;
}

// On failure count still holds the bytes already written, so part of the data may be in the file
// although the result is false.
bool WriteFull(int fd, const uint8_t* data, size_t n, size_t& count) {
  count = 0;
  while (count < n) {
    ssize_t put = ::write(fd, data + count, n - count);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return false;
    }
    count += static_cast<size_t>(put);
  }
  return true;
}
}  // namespace

bool ReadLine(int fd, char* buffer, size_t size, bool keepLineEnds) {
  if (buffer == nullptr || size == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  size_t stored = 0;
  bool readAny = false;
  // One place stays reserved for the terminator. With size 5, "abcdef" and a LF come back as
  // "abcd" and then "ef".
  while (stored + 1 < size) {
    char c;
    // Reading single bytes leaves the file position just behind the LF, where the next call
    // starts.
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      buffer[stored] = '\0';
      return false;
    }
    if (got == 0) break;
    // Tracked apart from stored, because a final line holding nothing but a dropped CR stores no
    // character yet still counts as read.
    readAny = true;
    if (c == '\n') {
      if (keepLineEnds) buffer[stored++] = c;
      buffer[stored] = '\0';
      return true;
    }
    if (c == '\r' && !keepLineEnds) continue;
    buffer[stored++] = c;
  }
  buffer[stored] = '\0';
  if (!readAny) SetLastError(kErrorHandleEof);
  return readAny;
}

bool HandlePrintf(int fd, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(kFormatBufferSize, fmt, args);
  va_end(args);
  size_t count;
  return WriteFull(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), count);
}

bool ScrambledWrite(int fd, const void* data, size_t n, size_t& count, uint32_t key) {
  count = 0;
  if (n == 0) return true;
  // Scrambling works in place, so it is done on a copy and the caller's data stays unchanged.
  std::vector<uint8_t> block(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  ScrambleBlock(block.data(), n, key);
  return WriteFull(fd, block.data(), n, count);
}

bool ScrambledRead(int fd, void* buffer, size_t n, size_t& count, uint32_t key) {
  count = 0;
  if (n == 0) return true;
  auto* out = static_cast<uint8_t*>(buffer);
  bool ok = ReadFull(fd, out, n, count);
  // Only the count bytes received are unscrambled, also after a read error; the rest of the buffer
  // was not filled.
  UnscrambleBlock(out, count, key);
  return ok;
}

}  // namespace qelta
