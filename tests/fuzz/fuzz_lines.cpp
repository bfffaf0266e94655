// fuzz_lines - line reading of message and data files from arbitrary bytes.
//
// The bytes are served from an in-memory file. CFile::Getline with line ends kept
// must give back exactly the file; without them no line holds a CR or LF.
// ReadLine must stay inside its buffer; tokens never hold a separator.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CFile.h"
#include "core/FileHelpers.h"
#include "core/String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("lines", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    qelta::CFile f;
    if (f.Open(path.c_str(), qelta::GENERIC_READ, qelta::FILE_SHARE_READ, qelta::OPEN_EXISTING, true)) {
      std::string whole;
      qelta::String line;
      while (f.Getline(line, true)) whole += line.Str();
      if (whole != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
      f.Seek(0);
      while (f.Getline(line, false)) {
        if (line.Find('\n') >= 0 || line.Find('\r') >= 0) std::abort();
        for (qelta::String t = line.NextToken(" \t:", true); !t.IsEmpty(); t = line.NextToken(" \t:"))
          if (t.Find(' ') >= 0 || t.Find('\t') >= 0 || t.Find(':') >= 0) std::abort();
        (void)line.DecimalValue();
        (void)line.HexValue();
        (void)line.FindLastNoCase("from");
      }
    }
  }
  ::lseek(fd, 0, SEEK_SET);
  char buffer[17];
  buffer[16] = 'X';
  while (qelta::ReadLine(fd, buffer, 16, false)) {
    if (buffer[16] != 'X') std::abort();
  }
  ::close(fd);
  return 0;
}
