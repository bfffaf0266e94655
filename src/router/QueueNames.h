// QueueNames - directories, name prefixes and fixed names of message and
// queue files.
//
// Each name has one spelling, used when the file is created; readers match
// listings without case ("Q*.TMP"). Every queue and mailbox file is named
// prefix + hex digits + ".TMP": files in the making by MakeTempFile, listed
// files by one no-replace rename into place (RenameToFreeName).
#pragma once

#include <string>

#include "store/StoreNames.h"

namespace qelta {

// Directories under the base directory.
inline constexpr const char* kOutQueueDir = kOutQueueDirName;   // "OutQueue"
inline constexpr char kHouseKeeperDir[] = "HouseKeeper";
// Empty marker kept in the outgoing queue (and in every mailbox).
inline constexpr const char* kQueueMarkerName = kMailboxMarkerName;   // "QELTAinst.dat"

// Name prefixes.
inline constexpr char kMailboxPrefix[] = "I";        // mailbox message, Local
inline constexpr char kIncomingSmtpPrefix[] = "T";   // SMTP server, being written, Remote
inline constexpr char kOutgoingPrefix[] = "Q";       // outgoing queue, Remote
inline constexpr char kForwardPrefix[] = "FQ";       // SMTP forwarding, Remote + forward line
inline constexpr char kHeldForwardPrefix[] = "HQ";   // held forwarding file
inline constexpr char kMailerDaemonPrefix[] = "MD";  // copy for Mailer_Daemon, Remote
inline constexpr char kAutoResponderPrefix[] = "AR";
inline constexpr char kListServerPrefix[] = "LS";
inline constexpr char kMailingListPrefix[] = "ML";   // base directory
inline constexpr char kResponsePrefix[] = "R";       // autoresponder hook, mailbox, Local
inline constexpr char kArchivedPrefix[] = "D";       // disposed file kept by KeepFiles

// Listing patterns.
inline constexpr char kMailboxPattern[] = "I*.TMP";
inline constexpr char kOutgoingPattern[] = "Q*.TMP";

// Fixed names in the base directory (Local layout).
inline constexpr char kPopInName[] = "PopIn.Tmp";   // one downloaded message
inline constexpr char kPopTestName[] = "PopIn.Tst"; // prepared for the TESTIN command

// The BasePath setting ("." when empty).
std::string QueueBaseDir();
// "<base>/HouseKeeper", created when missing; "" with the last error set
// when it cannot be made.
std::string HouseKeeperDir();
// A fixed file in the base directory: "<base>/<name>".
std::string BaseDirFile(const char* name);

}  // namespace qelta
