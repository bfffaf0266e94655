// ListingIndex - the unique ids of a mailbox's message files, kept on disk
// beside them, so that the first login after a start reads one small file
// instead of opening every message.
//
// The index is a cache, never the truth: an entry is used only while its
// file is the same file (inode, size and change time, as ListingCache
// checks), so a message replaced, added or renumbered by hand is read
// afresh. A damaged, foreign or outdated index is ignored and rebuilt. It
// is written under a temporary name and renamed into place, so a reader
// never sees half of one; it is not synced, since losing it costs only time.
#pragma once

#include <string>

#include "store/ListingCache.h"

namespace qelta {

inline constexpr char kListingIndexName[] = "QELTAIDX.DAT";

// The ids the mailbox directory's index holds (empty when there is none or
// it cannot be trusted as a whole).
MailboxIds LoadListingIndex(const std::string& dir);
// Replaces the directory's index with ids; false when it could not be written.
bool SaveListingIndex(const std::string& dir, const MailboxIds& ids);

}  // namespace qelta
