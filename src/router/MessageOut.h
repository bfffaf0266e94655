// MessageOut - writes one message or queue file so that no reader ever
// sees it half-written.
//
// The file is written with no name where the file system allows (else
// under a partial name) so that no reader lists it, synced
// (once, here; the store's commit does not sync it again), and only then
// given its listed name ("I", "Q", "FQ", "MD" + hex + ".TMP") or moved over
// a name reserved for it. A failed write is remembered: every
// later call is refused and Commit reports the first error, so a message
// is either complete under its name or not there at all. Destroying an
// uncommitted writer deletes the partial file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/MessageFile.h"

namespace qelta {

class MessageOut {
public:
    MessageOut() = default;
    ~MessageOut();
    MessageOut(const MessageOut&) = delete;
    MessageOut& operator=(const MessageOut&) = delete;

    // Creates the partial file in dir. False with the last error set.
    bool Create(const std::string& dir);
    bool Write(std::string_view bytes);
    bool Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // One message line: cut at a NUL and at 9000 characters, then CR LF.
    bool Line(std::string_view line);
    // The 4-byte little-endian message number of a Local file.
    bool WriteNumber(uint32_t number);

    bool Ok() const { return fd_ >= 0 && error_ == 0; }
    // The first error (0 while all is well).
    uint32_t Error() const { return error_; }
    uint64_t Size() const { return size_; }
    const std::string& PartialPath() const { return file_.Path(); }

    // Writes out, syncs and names the file prefix + hex + ".TMP" in its
    // directory, then syncs the directory. count (see NewMessageFile) keeps
    // a count of the name under StoreLock. Neither the write nor the syncs
    // hold StoreLock unless the caller does. False (last error set, nothing
    // listed) on any failure.
    // Inside a NamingBatch the file is only written out here; the batch
    // syncs and names it with the message's other copies.
    bool Commit(std::string_view prefix, std::string& finalPath,
                const NewMessageFile::CountName& count = {},
                const NewMessageFile::AfterNamed& after = {});
    // As Commit, moving the file over `path` (a name reserved for it).
    bool CommitOver(const std::string& path);
    // Writes out, syncs and closes the file but keeps its partial name, for
    // a message that is only read back (and deleted with the writer).
    bool Close() { return Finish() && file_.NamePartial(); }
    // Deletes the partial file.
    void Discard();
    // Marks the message as failed (a source that could not be read).
    void Fail(uint32_t error);

private:
    bool Flush();
    bool WriteOut(const char* p, size_t size);
    bool Finish(bool sync = true);

    NewMessageFile file_;
    int fd_ = -1;
    std::string buffer_;
    uint64_t size_ = 0;
    uint32_t error_ = 0;
};

}  // namespace qelta
