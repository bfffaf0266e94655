// StoreTexts - every box text and log format of the store, in one place so
// they can be read and checked together.
//
// "%ld" of the original 32-bit formats is written "%d" with int32_t here.
#pragma once

namespace qelta::store_text {

// User list.
inline constexpr char kBadUserVersion[] = "Bad User File Version - %d";
inline constexpr char kErrorReadingUsers[] = "Error Reading Users File - %.100s\n";
// Shown when the temporary file cannot be opened, before anything is written.
inline constexpr char kErrorCreatingUsers[] = "Error Creating User File - %.100s";
// Covers each step between opening the temporary file and renaming it: setting the mode, writing,
// syncing and closing.
inline constexpr char kErrorWritingUsers[] = "Error Writing User File - %.100s";
// Logged without a box. The new list was written but not moved into place.
inline constexpr char kMoveUsersFailed[] = "Move User File Failed - %.100s\n";
inline constexpr char kUserFileKept[] = "Unreadable User File kept as %.500s\n";
// Takes the copy's path first, then the error text, in the order KeepFileAside passes them. That
// error is the read's if the copy was written, otherwise the write's.
inline constexpr char kUserFileNotKept[] = "Unreadable User File could not be kept as %.500s - %.100s\n";
// The number counts from 0, so the third record in the file is reported as 2. It covers records
// that fail to decode as well as ones the list refuses.
inline constexpr char kUserRecordSkipped[] = "User File record %u ignored - bad or repeated user id\n";

// Printed both to the log and straight to standard error, so it carries its own newline. The 32
// matches kUserIdMax.
inline constexpr char kBuiltInPassword[] =
    "Administrator %.32s still has the built-in password - change it (see README, \"The first user\")\n";

// Mappings.
inline constexpr char kBadMappingVersion[] = "Bad Mapping File Version - %d\n";
inline constexpr char kErrorReadingMappings[] = "Error Reading Mapping File - %.100s";
inline constexpr char kErrorCreatingMappings[] = "Error Creating Mapping File - %s";
inline constexpr char kErrorWritingMappings[] = "Error Writing Mapping File - %.100s";
inline constexpr char kMoveMappingsFailed[] = "Move Mapping File Failed - %.100s\n";
inline constexpr char kMappingFileKept[] = "Unreadable Mapping File kept as %.500s\n";
inline constexpr char kMappingFileNotKept[] = "Unreadable Mapping File could not be kept as %.500s - %.100s\n";
inline constexpr char kMappingRecordSkipped[] = "Mapping File record %u ignored - bad mailbox name\n";

// Mailboxes.
inline constexpr char kMakeMailboxNullUser[] = "MakeMailbox with NULL UserId\n";
inline constexpr char kMakeMailboxFailed[] = "MakeMailbox failed for %.100s - %.100s\n";
inline constexpr char kMailboxLocked[] = "%.100s Mailbox locked\n";
// Logged for each id handed out, whether it came from memory or from a newly reserved block.
inline constexpr char kObtainedUidl[] = "Obtained new UIDL - %u\n";
// %llu needs an unsigned long long, hence the cast at the call, since uint64_t can be a different
// type. The last number is the first id given out after the rebuild.
inline constexpr char kUidlRecovered[] = "%.300s was damaged (%llu bytes) - rebuilt, numbering continues at %u\n";
// Takes the last error as a signed number, not its text.
inline constexpr char kGetUidlFailed[] = "Get UIDL Function Failed - %d\n";
inline constexpr char kArchived[] = "Archived %.500s\n";
inline constexpr char kErrorArchiving[] = "Error Archiving %.500s - %.100s\n";
inline constexpr char kDeleted[] = "Deleted %.500s\n";
inline constexpr char kErrorDeleting[] = "Error Deleting %.500s - %.100s\n";
inline constexpr char kNameKept[] = "Message copy %.500s kept for a later retry - not named: %.100s\n";
inline constexpr char kNameRetried[] = "Message copy named on retry: %.500s\n";
inline constexpr char kStoreMessageFailed[] = "Store Message Failed in %.500s - %.100s\n";

// Counters.
inline constexpr char kModifyPop3Queue[] = "Modify POP3 Queue by %d to %d\n";
inline constexpr char kModifySmtpQueue[] = "Modify SMTP Queue by %d to %d\n";

// Caption of the store's error boxes.
inline constexpr char kErrorCaption[] = "QELTA Error";

}  // namespace qelta::store_text
