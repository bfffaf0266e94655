// ShareTable - the open-file table behind the Windows share rules.
//
// One mutex guards a map from (device, inode) to the opens of that file; opens are
// few and short-lived, so a linear check of a file's opens is enough.
#include "platform/ShareTable.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ErrorCode.h"

namespace qelta {

bool ShareCompatible(uint32_t access, uint32_t share, uint32_t openAccess, uint32_t openShare) {
  // An open without read or write access (attributes only) takes no part.
  constexpr uint32_t kData = GENERIC_READ | GENERIC_WRITE;
  if (!(access & kData) || !(openAccess & kData)) return true;
  // Each side's access must be allowed by the other side's share mode.
  if ((access & GENERIC_READ) && !(openShare & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(openShare & FILE_SHARE_WRITE)) return false;
  if ((openAccess & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((openAccess & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

struct ShareTable::Impl {
  struct Open {
    uint64_t token;
    uint32_t access;
    uint32_t share;
  };
  using FileId = std::pair<uint64_t, uint64_t>;

  mutable std::mutex mutex;
  std::map<FileId, std::vector<Open>> files;
  std::unordered_map<uint64_t, FileId> byToken;
  uint64_t nextToken = 1;
};

ShareTable::ShareTable() : impl_(new Impl) {}
// The table lives for the whole process (files may be closed during exit).
ShareTable::~ShareTable() = default;

ShareTable& ShareTable::Instance() {
  static ShareTable* table = new ShareTable;
  return *table;
}

bool ShareTable::Acquire(uint64_t device, uint64_t inode, uint32_t access, uint32_t share,
                         uint64_t& token) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::FileId id{device, inode};
  auto& opens = impl_->files[id];
  for (const auto& open : opens) {
    if (!ShareCompatible(access, share, open.access, open.share)) {
      if (opens.empty()) impl_->files.erase(id);
      SetLastError(kErrorSharingViolation);
      return false;
    }
  }
  token = impl_->nextToken++;
  opens.push_back({token, access, share});
  impl_->byToken.emplace(token, id);
  return true;
}

void ShareTable::Release(uint64_t token) {
  if (token == 0) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->byToken.find(token);
  if (it == impl_->byToken.end()) return;
  auto fileIt = impl_->files.find(it->second);
  if (fileIt != impl_->files.end()) {
    auto& opens = fileIt->second;
    for (auto o = opens.begin(); o != opens.end(); ++o) {
      if (o->token == token) {
        opens.erase(o);
        break;
      }
    }
    if (opens.empty()) impl_->files.erase(fileIt);
  }
  impl_->byToken.erase(it);
}

size_t ShareTable::OpenCount(uint64_t device, uint64_t inode) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->files.find({device, inode});
  return it == impl_->files.end() ? 0 : it->second.size();
}

bool ShareTable::MayDelete(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->files.find({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  if (it == impl_->files.end()) return true;
  for (const auto& open : it->second) {
    if (!(open.share & FILE_SHARE_DELETE)) {
      SetLastError(kErrorSharingViolation);
      return false;
    }
  }
  return true;
}

ShareEntry& ShareEntry::operator=(ShareEntry&& other) noexcept {
  if (this != &other) {
    Release();
    token_ = other.token_;
    other.token_ = 0;
  }
  return *this;
}

bool ShareEntry::Acquire(int fd, uint32_t access, uint32_t share) {
  Release();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return ShareTable::Instance().Acquire(static_cast<uint64_t>(st.st_dev),
                                        static_cast<uint64_t>(st.st_ino), access, share, token_);
}

void ShareEntry::Release() {
  ShareTable::Instance().Release(token_);
  token_ = 0;
}

}  // namespace qelta
