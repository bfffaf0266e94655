// CFile - a whole file worked on through a view, with line reading and formatted writing.
//
// Message and queue files are parsed line by line straight from a read-only
// mapping of the whole file. Writes go through a small positional buffer with
// pwrite, and disk space is reserved (posix_fallocate) in steps of kGrowthStep
// before data is accepted, so a full disk is a false result with last error 112,
// never a SIGBUS. Close cuts the file back to its logical end.
//
// Opens obey Windows share rules through the process-wide ShareTable: Create grants
// no sharing, Open never grants write sharing. Every failure is logged (the texts
// are fixed) and reported as false with the last error set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/String.h"
#include "platform/ShareTable.h"

namespace qelta {

// Creation dispositions (the Win32 values).
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

class CFile {
 public:
  static constexpr uint32_t kGrowthStep = 204800;
  static constexpr size_t kFormatBufferSize = 10000;

  CFile();
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens path; write sharing is never granted. On failure logs
  // "Failed to open file ..." at level 2 when quiet, else 0.
  bool Open(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
            bool quiet = false);
  // Opens with access plus read and no sharing; logs "Failed to create file ..." at -1.
  bool Create(const char* path, uint32_t access, uint32_t share, uint32_t disposition);
  // Creates a file with no name in directory dir, opened for reading and
  // writing: it vanishes when closed unless LinkName names it first. False,
  // logged at level 3 only, where the file system has no unnamed files.
  bool CreateUnnamed(const char* dir);
  // Names an unnamed file "<prefix><hex>.TMP" in dir (a free name, never
  // replacing one), its buffered bytes written out first. "" with the last
  // error set on failure; Path() is the new name after success.
  std::string LinkName(const std::string& dir, const std::string& prefix);
  // Writes out buffered data and cuts the file to its logical end. False when the
  // data could not be written (the file is closed anyway); true on a closed file.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }

  bool Seek(uint64_t offset);
  uint64_t GetPosition();
  // Logical length of the data (0 when closed).
  uint64_t Size() const { return end_; }

  // Reads the next line into line (cleared first). Without keepLineEnds CRs are
  // dropped and the LF is not stored. False at the end of the data.
  bool Getline(String& line, bool keepLineEnds = false);
  // The bytes from the position to the end, straight from the read view,
  // valid until the next write, seek past the end or close; false at the end.
  bool Peek(const uint8_t*& data, size_t& size);
  // Up to n bytes from the position; false with count 0 at the end.
  bool Read(void* buffer, size_t n, size_t& count);
  bool Write(const void* data, size_t n, size_t& count);
  bool Write(std::string_view text);
  bool WriteByte(uint8_t c);
  // Formats into 10000 bytes and writes the text.
  bool Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Formats into 10000 bytes and writes byte by byte, stopping at the first failure.
  bool SmtpPrintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Copies all of this file to other (both are first positioned at 0).
  bool CopyTo(CFile& other);

  // Creation time of the open file (birth time where the file system keeps it,
  // else the modification time), in ms since the Unix epoch.
  bool GetFileTime(int64_t& creationMs) const;
  // Copies the path into buffer (cut to size - 1 characters and terminated).
  void GetPath(char* buffer, size_t size) const;
  const String& Path() const { return path_; }

 private:
  bool OpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                int level, const char* failFormat);
  bool MapForRead();
  void Unmap();
  bool Reserve(uint64_t needed, uint64_t newSize, bool growth);
  bool Flush();
  // Writes size bytes at offset at; false (the file marked failed) on an error.
  bool PutAt(const uint8_t* data, size_t size, uint64_t at);
  // True (closedText logged, last error set) when no file is open.
  bool ReportIfClosed(const char* closedText) const;
  // The view is ready to read at the position; false when closed, at the
  // end of the data or without a view.
  bool PrepareRead(const char* closedText);
  void Abandon();
  bool WriteBytes(const uint8_t* data, size_t n, uint64_t growTo, const char* closedText,
                  const char* noViewText);

  int fd_ = -1;
  ShareEntry share_;
  bool writable_ = false;
  bool readable_ = false;
  bool canReserve_ = true;   // false where the file system cannot reserve blocks
  bool failed_ = false;      // buffered bytes could not be written: the file is incomplete
  uint32_t failCode_ = 0;
  uint64_t end_ = 0;         // logical length of the data
  uint64_t position_ = 0;
  uint64_t diskSize_ = 0;    // bytes actually written to the file
  uint64_t reserved_ = 0;    // disk space reserved for writing ("mapped size")
  uint64_t mappedSize_ = 0;  // bytes of the read view
  const uint8_t* view_ = nullptr;
  std::vector<uint8_t> pending_;  // written bytes not yet on disk, starting at pendingAt_
  uint64_t pendingAt_ = 0;
  String path_;
};

}  // namespace qelta
