// ShareTable - the process-wide table of open files and their share modes.
//
// Windows refuses an open whose access the files already open do not share, or
// whose share mode does not allow the access of those already open; the server
// relies on that to keep two threads from writing one message file. Linux has no
// such rule, so every open that should obey it registers here by (device, inode)
// with its access and share bits, and an open that Windows would refuse fails
// with kErrorSharingViolation (32). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelta {

// Access rights (the Win32 values).
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Share modes (the Win32 values).
constexpr uint32_t FILE_SHARE_READ = 0x00000001u;
constexpr uint32_t FILE_SHARE_WRITE = 0x00000002u;
constexpr uint32_t FILE_SHARE_DELETE = 0x00000004u;

// True when a new open (access, share) may coexist with an existing open
// (openAccess, openShare) of the same file, by the Win32 rule.
bool ShareCompatible(uint32_t access, uint32_t share, uint32_t openAccess, uint32_t openShare);

class ShareTable {
 public:
  static ShareTable& Instance();

  // Registers an open of (device, inode). False with last error 32 when an open
  // already registered conflicts; otherwise true and a token for Release.
  bool Acquire(uint64_t device, uint64_t inode, uint32_t access, uint32_t share, uint64_t& token);
  // Removes the open of the token (0 and unknown tokens are ignored).
  void Release(uint64_t token);

  // Number of registered opens of the file.
  size_t OpenCount(uint64_t device, uint64_t inode) const;
  // False with last error 32 when the file at path is open here without
  // FILE_SHARE_DELETE (Windows would refuse to delete or rename it); true when it
  // is not open or does not exist.
  bool MayDelete(const std::string& path) const;

  ShareTable(const ShareTable&) = delete;
  ShareTable& operator=(const ShareTable&) = delete;

 private:
  ShareTable();
  ~ShareTable();
  struct Impl;
  Impl* impl_;
};

// One registered open, released when the object goes away.
class ShareEntry {
 public:
  ShareEntry() = default;
  ~ShareEntry() { Release(); }
  ShareEntry(ShareEntry&& other) noexcept : token_(other.token_) { other.token_ = 0; }
  ShareEntry& operator=(ShareEntry&& other) noexcept;
  ShareEntry(const ShareEntry&) = delete;
  ShareEntry& operator=(const ShareEntry&) = delete;

  // Registers the open file fd (by fstat). False with last error set (32 on a
  // conflict) when it may not be opened this way; any earlier entry is released first.
  bool Acquire(int fd, uint32_t access, uint32_t share);
  void Release();
  bool Held() const { return token_ != 0; }

 private:
  uint64_t token_ = 0;
};

}  // namespace qelta
