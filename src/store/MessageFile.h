// MessageFile - putting message files in place and disposing of them.
//
// A message file is written under a partial name ("~W" + hex + ".TMP") that
// no reader lists, or with no name at all where the file system allows,
// synced by its writer, and only then renamed (or linked) to its listed
// name ("I", "Q", ... + hex + ".TMP") without replacing any file, so a crash
// never leaves a half-written message where a reader would take it for a
// whole one. Only the rename (with the count that goes with it) is made
// under StoreLock; writing, the file's sync and the directory's sync are
// not, so deliveries flush side by side instead of one after another.
// DisposeFile ends a processed file's life: deleted, or kept under a name
// beginning with "D" when KeepFiles is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/UserRecord.h"

namespace qelta {

class NewMessageFile {
public:
    NewMessageFile() = default;
    ~NewMessageFile();  // an uncommitted file is deleted
    NewMessageFile(const NewMessageFile&) = delete;
    NewMessageFile& operator=(const NewMessageFile&) = delete;
    // Moving hands the partial file (and the duty to delete it) over.
    NewMessageFile(NewMessageFile&& other) noexcept;
    NewMessageFile& operator=(NewMessageFile&& other) noexcept;

    // Creates an empty partial file in dir; false with the last error set.
    bool Create(const std::string& dir);
    // Creates the file with no name at all where the file system allows
    // (else as Create): it gets a name only with its listed one, so a
    // delivery costs its directory one change instead of two.
    bool CreateUnnamed(const std::string& dir);
    // Where to write the message (the caller opens and closes it); the
    // directory of an unnamed file.
    const std::string& Path() const { return path_; }
    // The unnamed file's descriptor (owned here), or -1 for a named one.
    int Descriptor() const { return fd_; }
    // Counts a name: called under StoreLock with +1 as the name appears, and
    // with -1 should it have to be taken back, so that a recount (made under
    // StoreLock) and the count always agree.
    using CountName = std::function<void(int32_t delta)>;
    // Called once the name is on disk, without StoreLock.
    using AfterNamed = std::function<void()>;
    // The writer must have synced the file. Under StoreLock, renames it to
    // the first free "<prefix><hex>.TMP" in its directory and counts it;
    // then syncs the directory (after StoreLock is released, unless the
    // caller holds it). A name whose directory cannot be synced might not
    // survive a crash: it is taken back and false is returned. False (last
    // error set, nothing listed) on any failure.
    // While a NamingBatch is open on the thread, the file is handed to it
    // instead (*finalPath is then the partial name) and named with the rest.
    bool Commit(std::string_view prefix, std::string* finalPath = nullptr,
                const CountName& count = {}, const AfterNamed& after = {});
    // As Commit, but moves the file over target, a name reserved for it.
    bool CommitOver(const std::string& target);
    // Deletes the partial file now.
    void Discard();
    // Gives an unnamed file its partial name (Path() is then that), for a
    // file read back by name or renamed over another; true for a named one.
    bool NamePartial();

private:
    bool SyncName(const std::string& target, const CountName& count);

    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Gives from the first free "<prefix><hex>.TMP" name in its directory in
// one no-replace rename: a name reserved first would be an empty file that
// a reader takes for a message until the rename lands, and for good if the
// server dies in between. Needs no StoreLock: each directory's names are
// given under a lock of their own. "" with the last error set when
// no name could be given. The caller syncs the directory.
std::string RenameToFreeName(const std::string& from, std::string_view prefix);
// The same for an unnamed file (fd, see OpenUnnamedFile) in dir: one link.
std::string LinkToFreeName(int fd, const std::string& dir, std::string_view prefix);

// Stores one message in the user's mailbox: the 4-byte unique id, then the
// text. uniqueId 0 takes a new id from NextUniqueId; when none can be had,
// or anything else fails, nothing is stored, the failure is logged and false
// is returned, so the caller keeps its message. On success the incoming and
// waiting counts have risen by one.
bool DeliverToMailbox(const UserRecord& user, uint32_t uniqueId, std::string_view text,
                      std::string* storedPath = nullptr);

// Deletes a processed message or queue file, or with KeepFiles renames it
// to its "D" name (replacing an older one). A file that cannot be archived
// is deleted so it is never handled twice. False when the file is still
// there afterwards.
bool DisposeFile(const std::string& path);

// The name a file is archived under: the first character of its file name
// replaced by letter.
std::string ArchiveName(const std::string& path, char letter);

}  // namespace qelta
