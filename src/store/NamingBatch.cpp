// NamingBatch - sync together, name together, sync each directory once.
#include "store/NamingBatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/StoreTexts.h"

namespace qelta {

namespace {

thread_local NamingBatch* t_current = nullptr;

// The prefix of a message file in a mailbox.
constexpr char kMailboxPrefix[] = "I";

// Files are synced in groups of this many open descriptors.
constexpr size_t kSyncGroup = 64;

// From this many files on, a batch syncs the whole file system instead of
// each file and directory: one writeback and one journal commit for all
// of them. Syncing a hundred files and their hundred directories one by
// one cost a commit each wherever the syncs did not happen to overlap.
constexpr size_t kWholeFileSystem = 16;

// Strings 262/264: the router's "copy failed" alert, naming the file.
constexpr uint32_t kStrRouterProblem = 262;
constexpr uint32_t kStrDistributeFailed = 264;

struct Pending {
  std::string path;
  std::string prefix;
  std::string over;
  NamingBatch::CountName count;
  NamingBatch::AfterNamed after;
  int fd = -1;  // an unnamed copy that could not even be given a partial name
};

// Copies kept for a retry, guarded by StoreLock.
std::vector<Pending> g_pending;

// Tests only: names in this directory fail, as on a failing disk.
std::string g_failingDir;

// The listed name, or "" with errno-mapped last error. A rename over a
// held copy is made under StoreLock; a free name needs none.
std::string NameOne(const std::string& path, const std::string& prefix, const std::string& over,
                    const std::string& failingDir, int fd = -1) {
  if (!failingDir.empty() && (fd >= 0 ? path : DirName(path)) == failingDir) {
    SetLastError(kErrorAccessDenied);
    return "";
  }
  if (fd >= 0) return LinkToFreeName(fd, path, prefix);
  if (over.empty()) return RenameToFreeName(path, prefix);
  if (::rename(path.c_str(), over.c_str()) != 0) {
    SetLastErrorFromErrno();
    return "";
  }
  return over;
}

// A copy kept for a retry is moved to "~R<prefix>-<its name>": start-up
// deletes partial files, but names these (NameReadyCopies).
constexpr char kReadyPrefix[] = "~R";

std::string KeepReady(const std::string& path, const std::string& prefix) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ready = JoinPath(DirName(path), kReadyPrefix + prefix + "-" + name);
  if (::rename(path.c_str(), ready.c_str()) != 0) return path;
  FsyncDirectoryOf(ready);
  return ready;
}

void ReportKept(const std::string& path, uint32_t error) {
  const std::string text = ErrorText(error);
  LogPrintf(-1, store_text::kNameKept, path.c_str(), text.c_str());
  AdminAlert(false, kStrRouterProblem, kStrDistributeFailed, path.c_str(), text.c_str());
}

}  // namespace

NamingBatch::NamingBatch() : outer_(t_current), open_(true) { t_current = this; }

NamingBatchPause::NamingBatchPause() : paused_(t_current) { t_current = nullptr; }

NamingBatchPause::~NamingBatchPause() { t_current = paused_; }

NamingBatch::~NamingBatch() { Discard(); }

NamingBatch* NamingBatch::Current() { return t_current; }

void NamingBatch::Close() {
  if (!open_) return;
  open_ = false;
  if (t_current == this) t_current = outer_;
}

void NamingBatch::Add(std::string path, std::string prefix, CountName count, AfterNamed after,
                      std::string over, int fd) {
  entries_.push_back(Entry{std::move(path), std::move(prefix), std::move(over), std::move(count),
                           std::move(after), {}, fd});
  if (fd >= 0) ++unnamed_;
}

void NamingBatch::Discard() {
  Close();
  CloseFileSystems();
  for (Entry& e : entries_) {
    // An unnamed file goes with its descriptor.
    if (e.fd >= 0) {
      ::close(e.fd);
    } else if (e.named.empty() && !e.path.empty()) {
      ::unlink(e.path.c_str());
    }
  }
  entries_.clear();
  unnamed_ = 0;
}

namespace {

// Syncs every descriptor. One after another, each fsync waits for a journal
// commit of its own; from a few threads at once the file system commits
// them together, so a message to a hundred mailboxes costs a few commits,
// not a hundred. False with the first error's code.
bool SyncTogether(const std::vector<int>& fds) {
  constexpr size_t kPerThread = 4;
  constexpr size_t kMaxThreads = 16;
  const size_t threads = std::min(kMaxThreads, fds.size() / kPerThread);
  if (threads < 2) {
    for (int fd : fds)
      if (!FsyncFile(fd)) return false;
    return true;
  }
  std::atomic<uint32_t> error{0};
  auto stripe = [&](size_t k) {
    for (size_t i = k; i < fds.size(); i += threads) {
      if (::fsync(fds[i]) != 0) {
        uint32_t none = 0;
        error.compare_exchange_strong(none, ErrnoToError(errno));
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t k = 1; k < threads; ++k) pool.emplace_back(stripe, k);
  stripe(0);
  for (std::thread& t : pool) t.join();
  if (error != 0) {
    SetLastError(error);
    return false;
  }
  return true;
}

// A descriptor of its own for a file of the batch: by name, or a duplicate
// of an unnamed file's.
int OpenForSync(const std::string& path, int fd) {
  return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Writeback of every file is started first, so the syncs that follow find
// most of the data already on its way.
bool SyncEach(const std::vector<std::pair<std::string, int>>& files) {
  for (size_t first = 0; first < files.size(); first += kSyncGroup) {
    const size_t last = std::min(files.size(), first + kSyncGroup);
    std::vector<int> fds;
    bool ok = true;
    for (size_t i = first; ok && i < last; ++i) {
      const int fd = OpenForSync(files[i].first, files[i].second);
      if (fd < 0) {
        SetLastErrorFromErrno();
        ok = false;
        break;
      }
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      fds.push_back(fd);
    }
    if (ok && !SyncTogether(fds)) ok = false;
    for (int fd : fds) ::close(fd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool NamingBatch::SyncAll() {
  CloseFileSystems();
  if (entries_.size() < kWholeFileSystem) {
    std::vector<std::pair<std::string, int>> files;
    files.reserve(entries_.size());
    for (const Entry& e : entries_) files.emplace_back(e.path, e.fd);
    return SyncEach(files);
  }
  // One descriptor per file system the copies are on (a mailbox may be a
  // link to another disk), each synced once.
  std::vector<dev_t> devices;
  for (const Entry& e : entries_) {
    const int fd = OpenForSync(e.path, e.fd);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      SetLastErrorFromErrno();
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) {
      ::close(fd);
      continue;
    }
    devices.push_back(st.st_dev);
    fileSystems_.push_back(fd);
  }
  if (!SyncFileSystems()) return false;
  // A file system sync reports a write error of another file as well as of
  // ours, and one error only once; each file's own state says whether its
  // data got to the disk.
  for (const Entry& e : entries_) {
    const int fd = OpenForSync(e.path, e.fd);
    if (fd < 0 || ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) != 0) {
      SetLastErrorFromErrno();
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
  }
  return true;
}

bool NamingBatch::SyncFileSystems() {
  for (int fd : fileSystems_)
    if (!SyncFileSystemOf(fd)) return false;
  return true;
}

void NamingBatch::CloseFileSystems() {
  for (int fd : fileSystems_) ::close(fd);
  fileSystems_.clear();
}

bool NamingBatch::Name() {
  // Alerts raised from here on are messages of their own, not of this batch.
  Close();
  RetryPendingNames();
  if (entries_.empty()) return true;
  if (!SyncAll()) {
    const uint32_t error = GetLastError();
    Discard();
    SetLastError(error);
    return false;
  }
  size_t named = 0;
  uint32_t firstError = 0;
  std::vector<size_t> kept;
  std::string failingDir;
  {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    failingDir = g_failingDir;
  }
  auto nameOne = [&](size_t i) {
    Entry& e = entries_[i];
    e.named = NameOne(e.path, e.prefix, e.over, failingDir, e.fd);
    if (e.named.empty()) {
      if (firstError == 0) firstError = GetLastError() ? GetLastError() : kErrorGenFailure;
      kept.push_back(i);
    }
  };
  // Free names are given without StoreLock, so deliveries to other
  // mailboxes go on meanwhile; a message to a hundred users held it for a
  // hundred renames. Counting them takes it, once. Mailbox copies come
  // last: one of them on disk after a crash tells that every other kind of
  // copy (queue and housekeeper files) was named before it.
  for (const bool mailboxCopies : {false, true})
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].over.empty() && (entries_[i].prefix == kMailboxPrefix) == mailboxCopies) nameOne(i);
  {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].over.empty()) nameOne(i);
    for (Entry& e : entries_) {
      if (e.named.empty()) continue;
      ++named;
      if (e.count) e.count(+1);
    }
  }
  if (named == 0) {
    Discard();
    SetLastError(firstError);
    return false;
  }
  bool dirsSynced = true;
  if (!fileSystems_.empty()) {
    // The renames are in the journal: one more commit makes them durable.
    dirsSynced = SyncFileSystems();
  } else {
    // Each directory once, all of them together.
    std::map<std::string, int> dirs;
    for (const Entry& e : entries_)
      if (!e.named.empty()) dirs.emplace(DirName(e.named), -1);
    std::vector<int> dirFds;
    for (auto& [dir, fd] : dirs) {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        SetLastErrorFromErrno();
        dirsSynced = false;
        break;
      }
      dirFds.push_back(fd);
    }
    if (dirsSynced && !SyncTogether(dirFds)) dirsSynced = false;
    for (int fd : dirFds) ::close(fd);
  }
  CloseFileSystems();
  if (!dirsSynced) {
    // A name that may not survive a crash is no promise: take all back.
    const uint32_t error = GetLastError();
    {
      std::lock_guard<std::recursive_mutex> lock(StoreLock());
      for (Entry& e : entries_) {
        // A reader may have taken and disposed of it meanwhile; then it has
        // been uncounted already.
        if (!e.named.empty() && ::unlink(e.named.c_str()) == 0 && e.count) e.count(-1);
        e.named.clear();
      }
    }
    Discard();
    SetLastError(error);
    return false;
  }
  for (Entry& e : entries_) {
    if (e.fd < 0 || e.named.empty()) continue;
    ::close(e.fd);
    e.fd = -1;
  }
  // A kept unnamed copy gets a partial name, so that it outlives a restart
  // like any kept copy; one that cannot get even that is retried from its
  // descriptor while the server runs.
  for (size_t i : kept) {
    Entry& e = entries_[i];
    if (e.fd < 0) continue;
    const std::string partial = LinkUnnamedFile(e.fd, e.path, kPartialPrefix);
    if (partial.empty()) continue;
    ::close(e.fd);
    e.fd = -1;
    e.path = partial;
    FsyncDirectoryOf(partial);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    for (size_t i : kept) {
      Entry& e = entries_[i];
      if (e.over.empty() && e.fd < 0) e.path = KeepReady(e.path, e.prefix);
      g_pending.push_back(Pending{e.path, e.prefix, e.over, std::move(e.count), std::move(e.after), e.fd});
      e.fd = -1;
      e.named = e.path;  // no longer ours to delete
    }
  }
  for (size_t i : kept) ReportKept(entries_[i].path, firstError);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].after && entries_[i].named != entries_[i].path) entries_[i].after();
  }
  entries_.clear();
  unnamed_ = 0;
  return true;
}

size_t RetryPendingNames() {
  std::vector<Pending> done;
  size_t left = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (g_pending.empty()) return 0;
    std::vector<Pending> still;
    for (Pending& p : g_pending) {
      const std::string named = NameOne(p.path, p.prefix, p.over, g_failingDir, p.fd);
      if (named.empty()) {
        still.push_back(std::move(p));
        continue;
      }
      if (FsyncDirectoryOf(named)) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
        if (p.count) p.count(+1);
        LogPrintf(1, store_text::kNameRetried, named.c_str());
        done.push_back(std::move(p));
      } else {
        // Back under its partial name for the next try.
        if (::rename(named.c_str(), p.path.c_str()) != 0) ::unlink(named.c_str());
        still.push_back(std::move(p));
      }
    }
    g_pending = std::move(still);
    left = g_pending.size();
  }
  for (Pending& p : done)
    if (p.after) p.after();
  return left;
}

size_t NameReadyCopies(const std::string& base) {
  size_t named = 0;
  const std::string pattern = std::string(kReadyPrefix) + "*-*.TMP";
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  for (const DirEntry& d : ListFiles(base, "*")) {
    if (!d.isDir) continue;
    const std::string dir = JoinPath(base, d.name);
    for (const DirEntry& f : ListFiles(dir, pattern)) {
      const std::string path = JoinPath(dir, f.name);
      // Copies this run still retries itself are not taken twice.
      bool pending = false;
      for (const Pending& p : g_pending) pending = pending || p.path == path;
      if (pending) continue;
      const size_t dash = f.name.find('-');
      const std::string prefix = f.name.substr(2, dash - 2);
      if (prefix.empty() || prefix.size() > 3) continue;
      const std::string target = RenameToFreeName(path, prefix);
      if (target.empty() || !FsyncDirectoryOf(target)) {
        LogPrintf(-1, store_text::kNameKept, path.c_str(), LastErrorText().c_str());
        continue;
      }
      LogPrintf(1, store_text::kNameRetried, target.c_str());
      ++named;
    }
  }
  return named;
}

void FailNamingInForTesting(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  g_failingDir = dir;
}

}  // namespace qelta
