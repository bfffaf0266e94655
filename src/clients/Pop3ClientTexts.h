// Pop3ClientTexts - the fixed texts of the POP3 client, its UIDL store,
// retrieval requests and download rules: log formats, status lines,
// commands, notice subjects and bodies, and the string-table ids of alerts.
//
// Kept byte for byte in one place so they can be read and checked together.
#pragma once

#include <cstdint>

namespace qelta::pop3c_text {

// --- String-table ids of the alerts ---
inline constexpr uint32_t kStrQueryText = 33;
inline constexpr uint32_t kStrClosedUnexpectedly = 244;
inline constexpr uint32_t kStrReceivedError = 245;
inline constexpr uint32_t kStrConnectionProblem = 246;
inline constexpr uint32_t kStrNoSocket = 247;
inline constexpr uint32_t kStrNoBind = 248;
inline constexpr uint32_t kStrNoConnect = 249;
inline constexpr uint32_t kStrClientProblem = 250;
inline constexpr uint32_t kStrUidlReadError = 271;
inline constexpr uint32_t kStrUidlMemoryError = 272;
inline constexpr uint32_t kStrUidlOpenError = 273;
inline constexpr uint32_t kStrRpaProblem = 278;

// --- Start ---
inline constexpr char kInvalidIndex[] = "Invalid POP3 Client connection - %d (0 - %d)\n";
inline constexpr char kNoClient[] = "No POP3 Client! - %d\n";
inline constexpr char kNoClientWaiting[] = "No POP3 Client! - %d - Waiting for %d seconds\n";
inline constexpr char kStatusWaiting[] = "Waiting for %d seconds (\"%.50s\")";
inline constexpr char kStarted[] = "POP3 Client Started - %.100s (%u)\n";
inline constexpr char kAlreadyRunning[] = "Pop Client - Already Running\n";
inline constexpr char kNoSocket[] = "Pop3 Client not started - Couldn't create socket - %.100s\n";
inline constexpr char kNoBind[] = "Pop3 Client not started - Couldn't Bind Socket - %.100s\n";
inline constexpr char kTryConnect[] = "Try to connect to %.100s:%d\n";
inline constexpr char kConnectRetry[] =
    "Pop3 Client couldn't connect (possibly retrying) - Error:%.100s\n";
inline constexpr char kConnectFailed[] =
    "Pop3 Client not started - Couldn't connect to server %.100s (%d) server - Error:%.100s\n";
inline constexpr char kStatusConnectFailed[] = "Failed to connect to \"%.50s\" (%ld)";
inline constexpr char kStatusConnected[] = "Connected to \"%.50s\" server";
inline constexpr char kRpaInitFailed[] = "RPA Initialisation failed\n";
inline constexpr char kRpaNoDll[] = "Failed to load security DLL\n";

// --- TLS (STLS, RFC 2595; implicit TLS on port 995) ---
inline constexpr char kSendingCapa[] = "Pop3 Client - Sending CAPA\n";
inline constexpr char kSendingStls[] = "Pop3 Client - Sending STLS\n";
inline constexpr char kTlsNotStarted[] = "Pop3 Client - %.300s - USER not sent\n";
inline constexpr char kNoStls[] = "STLS was asked for but %.100s does not offer it";
inline constexpr char kStlsRefused[] = "STLS refused by %.100s: %.150s";
inline constexpr char kTlsFailed[] = "TLS with %.100s failed: %.200s";
inline constexpr char kCmdCapa[] = "CAPA\r\n";
inline constexpr char kCmdStls[] = "STLS\r\n";
inline constexpr char kCapaStls[] = "STLS";

// --- Conversation ---
inline constexpr char kReceivedError[] = "Pop3 Client - Received Error - %.500s\n";
inline constexpr char kClosingOnError[] = "Pop3 Client, Closing down due to error\n";
inline constexpr char kStatusError[] = "POP3 error - %.50s";
inline constexpr char kClosedUnexpectedly[] = "Pop3 Client - Server closed unexpectedly\n";
inline constexpr char kStatusFailure[] = "POP3 failure - %.50s";
inline constexpr char kStatusErrorStat[] = "POP3 error in STAT - %.50s";
inline constexpr char kStatusErrorList[] = "POP3 error in LIST - %.50s";
inline constexpr char kStatusErrorTop[] = "POP3 error in TOP - %.50s";
inline constexpr char kStatusErrorRetr[] = "POP3 error in RETR - %.50s";
inline constexpr char kStatusErrorDele[] = "POP3 error in DELE - %.50s";
inline constexpr char kStatusErrorEnv[] = "POP3 error in *ENV - %.50s";

inline constexpr char kSendingUser[] = "Pop3 Client - Sending USER\n";
inline constexpr char kSendingPass[] = "Pop3 Client - Sending PASS\n";
inline constexpr char kSendingStat[] = "Pop3 Client - Sending STAT\n";
inline constexpr char kSendingList[] = "Pop3 Client - Sending LIST\n";
inline constexpr char kSendingUidl[] = "Pop3 Client - Sending UIDL\n";
inline constexpr char kSendingAuthRpa[] = "Pop3 Client - Sending AUTH RPA\n";
inline constexpr char kCmdUser[] = "USER %.500s\r\n";
inline constexpr char kCmdPass[] = "PASS %.500s\r\n";
inline constexpr char kCmdPassMasked[] = "PASS *******\r\n";
inline constexpr char kCmdStat[] = "STAT\r\n";
inline constexpr char kCmdList[] = "LIST\r\n";
inline constexpr char kCmdUidl[] = "UIDL\r\n";
inline constexpr char kCmdTop[] = "TOP %d 1\r\n";
inline constexpr char kCmdRetr[] = "RETR %d\r\n";
inline constexpr char kCmdDele[] = "DELE %d\r\n";
inline constexpr char kCmdEnv[] = "*ENV %d\r\n";
inline constexpr char kCmdNoop[] = "NOOP\r\n";
inline constexpr char kCmdQuit[] = "QUIT\r\n";
inline constexpr char kCmdAuthRpa[] = "AUTH RPA\r\n";

inline constexpr char kStatusLoggedOn[] = "Logged on to \"%.50s\"";
inline constexpr char kMessageCount[] = "Pop3 Client - %lu Messages\n";
inline constexpr char kStatusNoMessages[] = "No messages on \"%.50s\"";
inline constexpr char kStatusMessages[] = "%ld messages on \"%.50s\"";
inline constexpr char kFinished[] = "POP3 Client Finished Successfully!\n";

// --- UIDL step ---
inline constexpr char kUidlUnsupported[] = "UIDLs not supported - using a slow method instead\n";
inline constexpr char kTopInsteadOfUidl[] = "Sending TOP %d instead of UIDL\n";
inline constexpr char kFakeUidl[] = "Generated fake UIDL - %.100s\n";
inline constexpr char kFakeUidlLine[] = "%d %.100s";
inline constexpr char kAlreadyDownloaded[] = "Pop Client - Already downloaded Msg ID:%ld, UIDL:%.100s\n";
inline constexpr char kDelayedDelete[] = "Pop Client - Delayed Deleting Msg ID:%ld, UIDL:%.100s\n";
inline constexpr char kStatusDelayDelete[] = "Delay Deleting %d";

// --- Messages ---
inline constexpr char kTooBigText[] =
    "A message waiting at the \"%.100s\" Server mailbox is too\r\nlarge to download (%ld bytes). "
    "If you want to\r\nretrieve this message, change the advanced POP3\r\nserver settings.\n\r";
inline constexpr char kTooBig[] = "Download of msg %lu too big (%lu) - skipping\n";
inline constexpr char kTooBigSubject[] = "Waiting Mail Too Big";
inline constexpr char kStatusTooBig[] = "%d too big (%ld)";
inline constexpr char kSendingTop[] = "Pop Client - Sending TOP %d 1\n";
inline constexpr char kCheckingRules[] = "Checking Download Rules\n";
inline constexpr char kSizeBytes[] = "%ld bytes";
inline constexpr char kSizeKb[] = "%ld kB";
inline constexpr char kSizeMb[] = "%ld.%02d MB";
inline constexpr char kQuerySubject[] = "Retrieve Query {%d:%.100s}";
inline constexpr char kStatusQuery[] = "Rule: query %d (\"%.50s\")";
inline constexpr char kStatusRedirect[] = "Rule: redirect %d to %.50s (\"%.50s\")";
inline constexpr char kAutoDeletedText[] =
    "The message below has automatically been \"deleted\" from the \"%.100s\" server due to\r\n"
    " the \"%.100s\" rule. ";
inline constexpr char kAutoDeletedSubject[] = "AutoDeleted Mail";
inline constexpr char kStatusRuleDelete[] = "Rule: delete %d (\"%.50s\")";
inline constexpr char kIgnored[] = "Incoming mail %.100s ignored\n";
inline constexpr char kStatusIgnore[] = "Rule: ignore %d (\"%.50s\")";
inline constexpr char kStatusDownloadDelete[] = "Rule: Download & Delete %d (\"%.50s\")";
inline constexpr char kGettingMail[] = "Pop3 Client - Getting Mail - %d\n";
inline constexpr char kStatusRetrieving[] = "Retrieving %d";
inline constexpr char kPopInName[] = "PopIn.Tmp";
inline constexpr char kNoTempFile[] = "Pop3 Client - Unable to make temporary file\n";
inline constexpr char kRedirection[] = "***Download Rule Redirection to - %.100s\n";
inline constexpr char kSummaryName[] = "POP3";
inline constexpr int kSummaryEvent = 6;
inline constexpr char kDuplicate[] = "Duplicate Message Found - %ld, %.100s, %.100s, %.100s, %.100s\n";
inline constexpr char kDeleting[] = "Pop3 Client - Deleting Mail - %d\n";
inline constexpr char kStatusDeleting[] = "Deleting %d";
inline constexpr char kSendingEnv[] = "POP3 Client sending *ENV %d\n";
inline constexpr char kNoDemon[] =
    "ISP Mail Server Doesn't support Demon Extensions - switching them off for this session\n";
inline constexpr char kDemonRecipient[] = "Adding 'Demon' Recipient - %.100s\n";
inline constexpr char kDaemonSender[] = "Mailer_Daemon";

// A downloaded message that could not be stored here: the session stops
// before DELE. Shown as the "received error" of the alert.
inline constexpr char kNotStored[] = "Pop3 Client - Message %d not stored - %.100s\n";
inline constexpr char kNotStoredReply[] = "Message could not be stored locally - %.100s";
inline constexpr char kStatusNotStored[] = "POP3 store failure - %.50s";
// A provider out of step or sending more than a reply may hold: the
// session is closed without QUIT, so no DELE of it takes effect.
inline constexpr char kOutOfStep[] = "Pop3 Client - Reply out of step - %.500s\n";
inline constexpr char kOutOfStepReply[] = "Reply out of step with the commands: %.80s";
inline constexpr char kTooLongReply[] = "Reply longer than %.20s";
inline constexpr char kTextAfterEnd[] = "Text after the end of message %d";
inline constexpr char kShorterThanListed[] = "Pop3 Client - Message %d ended after %lu of %lu listed bytes - checking the end\n";
inline constexpr char kStatusOutOfStep[] = "POP3 out of step - %.50s";
// A refused DELE: the message stays known and its DELE is tried again.
inline constexpr char kDeleteRefused[] = "Pop3 Client - DELE %d refused, kept for a later session - %.300s\n";
inline constexpr char kHeaderForNotice[] = "Pop Client - Sending TOP %d 0\n";
inline constexpr char kCmdTopHeader[] = "TOP %d 0\r\n";
inline constexpr char kCopiesFinished[] = "Pop3 Client - Message %.100s was stored for some of its users before: only the others get it now\n";
inline constexpr char kRoutedJournalFailed[] = "Pop3 Client - Couldn't record UIDL %.100s - %.100s\n";

// --- End ---
inline constexpr char kSentQuit[] = "Pop3 Client, Sent Quit\n";
inline constexpr char kStatusLoggedOff[] = "Logged off \"%.50s\"";
inline constexpr char kStatusDisconnected[] = "Disconnected from \"%.50s\"";
inline constexpr char kEnded[] = "Ended Pop3 Client Thread\n";
inline constexpr char kThreadFailedAlert[] = "The client thread failed - ";

// --- UIDL store ---
inline constexpr char kUidlOpenError[] = "Pop3 Client %.100s (%d) - Error Opening UIDL File - %.100s\n";
inline constexpr char kUidlReadError[] = "Pop3 Client %.100s (%d) - Error Reading UIDL File - %.100s\n";
inline constexpr char kUidlNoMemory[] = "Pop Client %.100s %d - Out of Memory Reading UIDL File\n";
inline constexpr char kWritingUidl[] = "Writing UIDL %d file\n";
inline constexpr char kKeepingObsolete[] = "Keeping Obsolete UIDL - %.100s\n";
inline constexpr char kRemovingObsolete[] = "Removing Obsolete UIDL - %.100s\n";
inline constexpr char kUidlWriteFailed[] = "Pop3 Client - Couldn't write UIDL file %.100s - %.100s\n";
inline constexpr char kStoreName0[] = "SRVRUIDL.DAT";
inline constexpr char kStoreNameN[] = "SRVUIDL%d.DAT";
inline constexpr char kBackupName0[] = "SRVRUIDL.BAK";
inline constexpr char kBackupNameN[] = "SRVUIDL%d.BAK";
inline constexpr char kRequestName0[] = "SRVRRTRV.DAT";
inline constexpr char kRequestNameN[] = "SRVRTRV%d.DAT";
// Our own files beside them: the UIDLs routed since the store was last
// written, and the work name a request file is read under.
inline constexpr char kJournalName0[] = "SRVRUIDL.JNL";
inline constexpr char kJournalNameN[] = "SRVUIDL%d.JNL";
inline constexpr char kRequestWorkName0[] = "SRVRRTRV.WRK";
inline constexpr char kRequestWorkNameN[] = "SRVRTRV%d.WRK";

// --- Retrieval requests ---
inline constexpr char kDeleteMarker[] = "***DELETE***";
inline constexpr char kDeletingRequested[] = "Deleting Requested Msg %d:%.100s\n";
inline constexpr char kRetrievingRequested[] = "Retrieving Requested Msg %d:%.100s\n";
inline constexpr char kNotAvailable[] = "Message %d:%.100s not available on server\n";
inline constexpr char kNotAvailableSubject[] = "Message Not Available";
inline constexpr char kNotAvailableText[] =
    "Message ID %d:%.100s wasn't available for download from the \"%.100s\" server.\r\n"
    "Contact your system administrator.\r\n";
inline constexpr char kRequestNotLocal[] = "Retrieval request from %.100s ignored - not a local user\n";

// --- Download rules ---
inline constexpr char kRulesName[] = "DLRULES.DAT";
inline constexpr char kRuleParseError[] = "Error Parsing Rule - %.100s\n";
inline constexpr char kRuleNoMemory[] = "Failed to allocate Download Rule memory for %.100s\n";
inline constexpr char kRuleLog[] = "Rule: %.100s (%.50s:%.100s)\n";
inline constexpr char kRuleRedirectLog[] = "Redirect to %.100s\n";
inline constexpr char kConditionLog[] = "Condition: %.10s%.100s - %.100s\n";
inline constexpr char kRuleMatches[] = "Rule - %.100s matches\n";
inline constexpr char kRuleVoid[] = "Rule %.100s ignored - it has a condition that cannot be read\n";
inline constexpr char kDefaultSizeRule[] = "?Default Size Rule";
inline constexpr char kDefaultSizeCondition[] = "Size: %lu";

}  // namespace qelta::pop3c_text
