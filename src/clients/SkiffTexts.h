// SkiffTexts - the fixed texts of the file transfer ("Skiff") between two
// installations: log formats, status lines and the alert string ids.
//
// Kept byte for byte in one place so they can be read and checked together.
#pragma once

#include <cstdint>

namespace qelta::skiff_text {

// --- String-table ids of the alerts ---
inline constexpr uint32_t kStrSubject = 279;
inline constexpr uint32_t kStrBadUser = 280;
// The ids need not be consecutive (281 is followed by 283). Each one names an entry of the string
// table, so renumbering one here alone would pick another text.
inline constexpr uint32_t kStrGetCreate = 281;
inline constexpr uint32_t kStrUseRead = 283;
inline constexpr uint32_t kStrRefused = 284;
inline constexpr uint32_t kStrTimeout = 285;
inline constexpr uint32_t kStrLocalFile = 286;
inline constexpr uint32_t kStrRemoteFile = 287;
inline constexpr uint32_t kStrUnreachable = 288;

// --- Client, receiving ---
inline constexpr char kStatusBadUser[] = "Skiff Client - Bad user \"%.100s\"";
// Log formats end in a newline, status formats do not. The precision caps the bytes printed of an
// argument, %.100s for names and error texts and %.300s for paths, so an overlong value is cut
// instead of flooding the line.
inline constexpr char kBadUser[] = "Skiff Client not started - Couldn't find user - %.100s\n";
inline constexpr char kStatusGetting[] = "Skiff Client - Getting \"%.100s\" mail";
inline constexpr char kStatusRequestError[] = "Skiff Client - Error requesting mail from remote server";
// Takes the path first and the error text second; both are strings, so the compiler cannot notice
// a swap.
inline constexpr char kGetCreateFailed[] =
    "Skiff Client not started - Couldn't create GET file (%.300s) on server - %.100s\n";
inline constexpr char kGetWritten[] = "Skiff Client - Written GET file (%.300s)\n";
inline constexpr char kGetKept[] = "Skiff Client - GET file (%.300s) of an earlier run kept\n";
// The 60 is fixed text, not an argument, so a change of the wait itself must be made here too.
inline constexpr char kWaitingUse[] = "Skiff Client - Waiting 60 seconds for USE file (%.300s)\n";
inline constexpr char kStatusRefused[] = "Skiff Client - \"%.100s\" Password/username error";
inline constexpr char kRefused[] = "Skiff Client not started - Invalid Password / User\n";
inline constexpr char kStatusAckError[] = "Skiff Client - Error reading ack from remote server";
inline constexpr char kUseReadFailed[] =
    "Skiff Client not started - Couldn't read USE file (%.300s) on server - %.100s\n";
inline constexpr char kStatusTimeout[] = "Skiff Client - \"%.100s\" Timeout error";
inline constexpr char kTimeout[] = "Skiff Client not started - Timeout waiting for %.300s\n";
inline constexpr char kUsePresent[] = "Skiff Client - USE file (%.300s) is present\n";
inline constexpr char kStartRetrieving[] = "Skiff Client - start retrieving files from %.300s\n";
inline constexpr char kNoFiles[] = "Skiff Client - no files to transfer\n";
inline constexpr char kRemoteOpenFailed[] = "Skiff Client couldn't open remote file \"%.300s\" - %.100s\n";
// Takes an unsigned int and an unsigned long. Variadic arguments are not converted to fit the
// format, so a size of another type must be cast by the caller.
inline constexpr char kStatusGot[] = "Skiff Client - Got message %u (%lu Bytes)";
inline constexpr char kTransferredReceive[] =
    "Skiff Client Transferred \"%.300s\" OK - deleting remote copy\n";
inline constexpr char kLocalWriteFailed[] =
    "Skiff Client couldn't create/write to local file (%.300s) - %.100s\n";
inline constexpr char kRemoteDeleteFailed[] =
    "Skiff Client couldn't delete remote file \"%.300s\" - %.100s - left for the next run\n";
inline constexpr char kUnreachable[] =
    "Skiff Client not started - remote path %.300s cannot be used - %.100s\n";
inline constexpr char kStatusUnreachable[] = "Skiff Client - remote path not available";
inline constexpr char kFinishedCopy[] = "Skiff Client - finished the copy of %.300s from an earlier run\n";

// --- Client, sending ---
inline constexpr char kNoFilesToSend[] = "Skiff Client - no files to send\n";
inline constexpr char kCopying[] = "Skiff Copying \"%.300s\" to \"%.300s\"\n";
inline constexpr char kStatusSent[] = "Skiff Client - Sent message %u (%lu Bytes)";
inline constexpr char kTransferredSend[] = "Skiff Client Transferred \"%.300s\" OK - deleting local copy\n";
inline constexpr char kRemoteWriteFailed[] =
    "Skiff Client Send couldn't create/write to remote file (%.300s) - %.100s\n";
inline constexpr char kNotOneServer[] =
    "Skiff Client - connection %d must have one SMTP server entry for a file transfer\n";

// --- Server ---
inline constexpr char kFoundGet[] = "Found new GET file - %.100s\n";
// Logged for a new grant, and again when RetakeGrant locks the mailbox anew for a USE file that is
// still there.
inline constexpr char kLocking[] = "Locking mailbox for remote access - %.100s\n";
inline constexpr char kStatusLocking[] = "Skiff Server - Locking \"%.100s\"";
// Logged when a matching request meets a mailbox that cannot be locked. No USE file is written
// then, so the GET file is found again on the next pass.
inline constexpr char kCantLock[] = "Can't lock mailbox for remote access - %.100s - retry later\n";
// Logged as a release begins: the USE file is there but its GET file is gone.
inline constexpr char kFoundUse[] = "Found new USE file - %.100s\n";
inline constexpr char kUnlocking[] = "Unlocking mailbox for remote access - %.100s\n";
inline constexpr char kStatusUnlocking[] = "Skiff Server - Unlocking \"%.100s\"";
inline constexpr char kStatusProcessing[] = "Skiff Server - Processing queued file";
// The minutes are an int: the server divides the age in milliseconds by 60000 and casts the
// result, so 930000 ms is shown as 15. The name is the user's, without the .GET suffix.
inline constexpr char kStaleGet[] =
    "Skiff Server - GET file %.100s unchanged for %d minutes - its client is gone, request cleared\n";
inline constexpr char kStalePart[] =
    "Skiff Server - unfinished transfer file %.300s of a client that is gone removed\n";
// Logged at each failed delivery, also at the third, after which SkiffRouteQueued renames the file
// aside instead of trying it again.
inline constexpr char kRouteFailed[] =
    "Skiff Server - queued file %.300s could not be routed - kept for a retry\n";

}  // namespace qelta::skiff_text
