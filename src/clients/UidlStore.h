// UidlStore - what a mail server's POP3 client has handled: the binary
// UIDL store, its backup, and the journal of messages routed since the
// store was last written.
//
// The store ("SRVRUIDL.DAT", "SRVUIDL<id>.DAT") is read at the start of a
// session and rewritten whole at its end, durably (temporary name, sync,
// rename), so a failed write keeps the previous store. Version 1 is
// written; version 0 (count first, no last time) is read too. A store that
// cannot be read is moved to its backup name and treated as empty.
//
// The journal ("SRVRUIDL.JNL", "SRVUIDL<id>.JNL") remembers what a session
// routed before it wrote the store, so a session that ends without QUIT
// (or a crash) neither routes a message again nor leaves it at the
// provider. Before a message is routed a synced "pending" line names its
// UIDL, its message number and its local users; once routed a "done" line
// follows (not synced: it only saves the next session a look). A pending
// message without its done line counts as routed when every one of its
// users' mailboxes holds a file with its number, else it is fetched again
// for the users whose mailboxes lack it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clients/ServerMessage.h"

namespace qelta {

struct MailServerConfig;

// File names in the base directory for ServerID id.
std::string UidlStorePath(uint32_t id);
std::string UidlBackupPath(uint32_t id);
std::string UidlJournalPath(uint32_t id);
std::string RetrievalRequestPath(uint32_t id);
std::string RetrievalWorkPath(uint32_t id);

// Parses store bytes. False when the file is damaged; badRecord is then -1
// for the header or the number of the record that failed. Counts and
// lengths are checked against the bytes before anything is allocated.
// Records of an unknown version give no entries (and success).
bool ParseUidlStore(std::string_view bytes, uint64_t now, std::vector<UidlEntry>& entries,
                    int32_t& badRecord);
// The version 1 bytes for entries.
std::string SerializeUidlStore(const std::vector<UidlEntry>& entries);

bool ReadUidlFile(const MailServerConfig& server, std::vector<UidlEntry>& entries);
// Writes the store from the session's table (known, not deleted entries)
// and the stored entries not seen; false (logged) when it could not be
// written, the old store then stays.
bool WriteUidlFile(const MailServerConfig& server, std::vector<UidlEntry>& entries,
                   const std::vector<ServerMessage>& table);
// Deletes the store and the journal.
void DeleteUidlFile(const MailServerConfig& server);

// Appends the pending line of a message about to be routed, synced.
bool JournalPendingUidl(const MailServerConfig& server, uint32_t number, uint64_t firstTime,
                        std::string_view uidl, const std::vector<std::string>& users);
// Appends "<first time> <uidl>": handled (routed, queried) in this session.
bool JournalRoutedUidl(const MailServerConfig& server, uint64_t firstTime, std::string_view uidl,
                       bool sync = false);
// Adds the journal's UIDLs that the entries lack (last time = now). A
// torn last line is skipped. A message a crash left with only some of its
// copies made goes into `partial` (when given) with the users who have
// theirs: fetched again, only the others get it.
void MergeUidlJournal(const MailServerConfig& server, uint64_t now,
                      std::vector<UidlEntry>& entries,
                      std::unordered_map<std::string, std::vector<std::string>>* partial = nullptr);
void DeleteUidlJournal(const MailServerConfig& server);

}  // namespace qelta
