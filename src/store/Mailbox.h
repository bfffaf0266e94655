// Mailbox - the users' mailbox directories, their lock files and listings.
//
// Each user has one directory under the base directory, named by the stored
// user id, holding one "I*.TMP" file per waiting message (a 4-byte unique id,
// then the text) and an empty "QELTAinst.dat" marker. A mailbox is locked by
// a "<user id>.LCK" file in the base directory, visible to the administrator;
// a crash leaves lock files behind, so ClearStaleLocks runs at every start.
// Every creation, rename and deletion of these files happens under StoreLock.
// Paths are only ever built from stored user ids that pass IsValidUserId;
// an empty or invalid id yields no path at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

// The user's mailbox path, creating the directory and its marker the first
// time; later calls return the kept path. "" (last error set) for an empty
// or invalid id or when the directory cannot be made.
std::string MakeMailbox(const UserRecord& user);
// The user's mailbox path when the directory exists, without making it or
// taking a lock (for readers that may hold a lock ranked after StoreLock).
std::string ExistingMailboxPath(const UserRecord& user);
// The outgoing queue directory, made with its marker the first time.
std::string OutQueueDir();

// Creates the lock file; true when this call locked the mailbox, false when
// it was already locked or the lock could not be made. One mailbox is one
// lock however its id is spelt: this server's own locks are known without
// case, other lock files only in the stored id's spelling.
bool LockMailbox(const UserRecord& user);
void UnlockMailbox(const UserRecord& user);
// True when the lock file exists and can be opened.
bool IsMailboxLocked(std::string_view userId);
// Deletes every "*.lck" file in the base directory, and message files left
// half-written by a crash in the base directory's subdirectories. Called at
// start-up before any server runs.
void ClearStaleLocks();

struct MessageEntry {
    std::string name;       // file name within the mailbox
    int64_t timeMs = 0;     // arrival (file) time
    uint32_t size = 0;      // file size - 4
    uint32_t uniqueId = 0;  // first 4 bytes; 0 when unreadable
    uint32_t spare = 0;     // for the caller's use
};

// The waiting messages in arrival order (file time, then name); makes the
// mailbox when missing. Returns the number listed.
size_t ListMessages(const UserRecord& user, std::vector<MessageEntry>& out);
// Sets the user's waiting count to the number of "I*.TMP" files and returns it.
int32_t RecountUserWaiting(const UserRecord& user);
// Locks the mailbox, deletes its files (lowering the incoming count for each
// message), removes the directory and unlocks. False when the mailbox was
// locked by someone else or could not be removed wholly.
bool RemoveMailbox(const UserRecord& user);

// Fixed patterns of the files the store lists.
inline constexpr char kMessagePattern[] = "I*.TMP";
inline constexpr char kQueuePattern[] = "Q*.TMP";
// Prefix of message files being written: no reader's pattern matches it.
inline constexpr char kPartialPrefix[] = "~W";

// Tests only: forgets the kept OutQueue path.
void ResetMailboxCacheForTesting();

}  // namespace qelta
