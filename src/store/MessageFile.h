// MessageFile - putting message files in place and disposing of them.
//
// A message file is written under a partial name ("~W" + hex + ".TMP") that
// no reader lists, synced, and only then renamed to its listed name ("I",
// "Q", ... + hex + ".TMP") without replacing any file, so a crash never
// leaves a half-written message where a reader would take it for a whole
// one. DisposeFile ends a processed file's life: deleted, or kept under a
// name beginning with "D" when KeepFiles is set.
#pragma once

#include <cstdint>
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
    // Where to write the message (the caller opens and closes it).
    const std::string& Path() const { return path_; }
    // Syncs the file and, under StoreLock, renames it to the first free
    // "<prefix><hex>.TMP" in its directory, then syncs the directory.
    // False (last error set, the partial file still there) on failure.
    bool Commit(std::string_view prefix, std::string* finalPath = nullptr);
    // Deletes the partial file now.
    void Discard();

private:
    std::string path_;
    bool committed_ = false;
};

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
