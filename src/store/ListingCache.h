// ListingCache - unique ids of message files already read, per mailbox.
//
// A login lists every message with its unique id, which lives in the file's
// first 4 bytes; opening 50,000 files for it on every login is most of the
// login's time. A message file never changes once renamed into place, so an
// id read once stays true for as long as the same file is there. "The same
// file" is its inode, its size and its change time (set by the rename that
// placed it, and not settable by anyone), so a name reused for a new message
// is read afresh. A mailbox's ids are taken out for the listing and put back
// after it, so listings of different mailboxes never wait for one another.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qelta {

struct CachedUniqueId {
    int64_t changeNs = 0;
    uint64_t size = 0;
    uint32_t uniqueId = 0;
};

// Inode -> what was read from that file. The name is not part of it: the id
// belongs to the file, whatever it is called.
using MailboxIds = std::unordered_map<uint64_t, CachedUniqueId>;

// The ids kept for dir (empty when none); they are the caller's until put back.
MailboxIds TakeListingCache(const std::string& dir);
// Keeps ids for dir's next listing. Past a bound on all mailboxes together the
// others are dropped first, so memory stays small in an office of many users.
void KeepListingCache(const std::string& dir, MailboxIds ids);
// Called before this server removes a listed message file: its inode may be
// given to the next message at once, and the change time's granularity is
// coarse enough that a quick successor of the same size could pass for it.
void ForgetListedFile(const std::string& dir, const std::string& path);
void ClearListingCacheForTesting();

}  // namespace qelta
