// NamingBatch - every file of one message, named together or not at all.
//
// While a batch is open on a thread, a committed message file is only
// handed to it: written and closed under its partial name, but neither
// synced nor listed. The batch then syncs all of them with their writeback
// started together (so the flushes overlap instead of queueing), names them
// under one StoreLock, and syncs each distinct directory once. Until
// naming, a failure anywhere lets the owner discard them all, so a refused
// message leaves no copy behind and a retry by the sender doubles nothing.
// A file that cannot be named once others were is kept under its partial
// name, logged and alerted, and named by a later batch (RetryPendingNames).
// Mailbox copies ("I") are named after all others, so a crash that leaves
// some of them named has named every other copy already.
#pragma once

#include <cstdint>
#include <functional>
#include <cstddef>
#include <string>
#include <vector>

namespace qelta {

class NamingBatch {
 public:
  // Called under StoreLock with +1 as a name appears, -1 if it is taken back.
  using CountName = std::function<void(int32_t delta)>;
  // Called after naming, without StoreLock, once the name is on disk.
  using AfterNamed = std::function<void()>;

  // Becomes the thread's open batch until Name, Discard or destruction.
  NamingBatch();
  ~NamingBatch();  // discards whatever was not named
  NamingBatch(const NamingBatch&) = delete;
  NamingBatch& operator=(const NamingBatch&) = delete;

  // The thread's open batch, or none.
  static NamingBatch* Current();

  // Takes over a written, closed file: named "<prefix><hex>.TMP" in its
  // directory, or moved over `over` when that is given. With fd (an unnamed
  // file, see OpenUnnamedFile, whose descriptor the batch then owns) path is
  // its directory and it is linked under its name; it cannot go over one.
  void Add(std::string path, std::string prefix, CountName count = {}, AfterNamed after = {},
           std::string over = {}, int fd = -1);
  size_t Size() const { return entries_.size(); }
  // How many of the files are unnamed (each holds a descriptor until named).
  size_t Unnamed() const { return unnamed_; }

  // Syncs every file, names them all and syncs their directories. False
  // (last error set, nothing listed) when none is named or a name may not
  // survive a crash; true once the message is durably named, even if a few
  // copies had to be kept for a retry.
  bool Name();
  // Deletes every file not yet named.
  void Discard();

 private:
  struct Entry {
    std::string path;
    std::string prefix;
    std::string over;
    CountName count;
    AfterNamed after;
    std::string named;
    int fd = -1;  // an unnamed file; path is then its directory
  };
  bool SyncAll();
  bool SyncFileSystems();
  void CloseFileSystems();
  void Close();

  std::vector<Entry> entries_;
  // Set by SyncAll when the batch is synced file system by file system.
  std::vector<int> fileSystems_;
  size_t unnamed_ = 0;
  NamingBatch* outer_ = nullptr;
  bool open_ = false;
};

// While one lives, the thread's open batch is set aside: what is written
// meanwhile (an alert about the message, say) is named on its own, and
// stays even when the batch is discarded.
class NamingBatchPause {
 public:
  NamingBatchPause();
  ~NamingBatchPause();
  NamingBatchPause(const NamingBatchPause&) = delete;
  NamingBatchPause& operator=(const NamingBatchPause&) = delete;

 private:
  NamingBatch* paused_;
};

// Tries again to name the files kept by earlier batches; the number still
// waiting. Run by every batch before it names its own files.
size_t RetryPendingNames();

// At start-up: names the copies an earlier run kept for a retry, in the
// folders of base; the number named (counts are to be made afresh after).
size_t NameReadyCopies(const std::string& base);

// Tests only: every name in dir fails until called with "".
void FailNamingInForTesting(const std::string& dir);

}  // namespace qelta
