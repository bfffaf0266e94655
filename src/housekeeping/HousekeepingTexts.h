// HousekeepingTexts - every log format, reply and subject of the housekeeper,
// Mailer_Daemon, the autoresponders and the summary logs, in one place so
// they can be read and checked together.
//
// The level each text is logged at is given beside it. Reply texts use "\n"
// line ends; they are split into message lines when sent.
#pragma once

#include <cstdint>

namespace qelta::hk_text {

// Fixed senders and names.
inline constexpr char kDaemonSender[] = "Mailer_Daemon";

// Housekeeper thread.
inline constexpr char kTerminatedOk[] = "HouseKeeper thread terminated OK\n";          // 3
inline constexpr char kWaitFailed[] = "Housekeeper Wait Failed - %.100s\n";             // -1
// Takes the error text of the failed thread creation; StartHousekeeper logs it once, since later
// calls return early.
inline constexpr char kNotStarted[] = "Housekeeper thread not started - %.100s\n";      // -1
// Logged before the rename is tried, so it also appears on a day when there was no log to back up.
inline constexpr char kBackingUpMailLog[] = "Backing up Mail Log\n";                    // 2
// Path of the backup, then the error text. A missing MAIL.LOG does not lead here.
inline constexpr char kMailLogBackupFailed[] = "Mail Log backup to %.500s failed - %.100s\n";  // 0
// Indexed by today's weekday with Sunday as 0, and each entry names the day before: 0 gives SAT, 6
// gives FRI. Reordering the list would file logs under the wrong day. With seven names, a backup
// is replaced after a week.
inline constexpr const char* kMailLogBackups[7] = {"MAILLOG.SAT", "MAILLOG.SUN", "MAILLOG.MON",
                                                   "MAILLOG.TUE", "MAILLOG.WED", "MAILLOG.THU",
                                                   "MAILLOG.FRI"};
// A queue file that failed again and again is put aside (-1) and alerted.
inline constexpr char kQueueFileFailed[] = "Housekeeper could not process %.500s (attempt %d)\n";  // 0
// The precision cuts a path at 500 bytes and the reason at 100, so neither can make the line grow
// without bound.
inline constexpr char kQueueFileException[] = "Housekeeper error processing %.500s - %.100s\n";  // -1
// Takes two paths, each cut at 500 bytes, so the line can pass 1000 bytes.
inline constexpr char kQueueFileAside[] = "Housekeeper put %.500s aside as %.500s\n";     // -1
inline constexpr char kQueueFileAsideFailed[] =
    "Housekeeper could not put %.500s aside - %.100s\n";                                  // -1
// The kStr values are numbers of alert texts, not texts themselves; the wording stands elsewhere
// under the same number.
inline constexpr uint32_t kStrHousekeeperProblem = 1800;  // "QELTA - Housekeeper problem"
inline constexpr uint32_t kStrQueueFileAside = 1801;
inline constexpr uint32_t kStrSummaryRotateFailed = 1802;

// Mailer_Daemon.
inline constexpr char kProcessingMailerDaemon[] = "Processing MAILER_DAEMON file - %.100s\n";  // 3
inline constexpr char kValidateName[] = "ValidateDaemon - user name \"%.100s\"\n";      // 3
inline constexpr char kUnrecognised[] =
    "Your user name is unrecognised!\nUse:\n    USERNAME <name>\n    PASSWORD <password>\n to identify yourself";
inline constexpr char kBusySetAssistant[] = "Properties busy during Mailer_Daemon - Set Assistant\n";  // 2
inline constexpr char kBusySetForwarding[] = "Properties busy during Mailer_Daemon - Set Forwarding\n";  // 2
inline constexpr char kBusyInMail[] = "Properties busy during Mailer_Daemon - enable/disable inmail\n";  // 2
// Not among the given texts: what keeps answers from going outside.
inline constexpr char kNotAnsweringLog[] =
    "Mailer_Daemon - \"%.100s\" not sent to %.100s (not a local sender)\n";             // 2
inline constexpr char kRobotIgnoredLog[] =
    "Mailer_Daemon - \"%.100s\" from automatic sender \"%.100s\" ignored\n";           // 1
inline constexpr char kOutsideRefusedLog[] =
    "Mailer_Daemon - \"%.100s\" from outside sender \"%.100s\" refused\n";             // 1
inline constexpr char kValidateDelayed[] =
    "ValidateDaemon - \"%.100s\" refused while failed logons are delayed\n";             // 1
inline constexpr char kOutsideRefusedSubject[] = "Mailer_Daemon command refused";
inline constexpr char kOutsideRefusedText[] =
    "%.100s, an address outside the local domains, sent a \"%.100s\" command\n"
    "for your mailbox to Mailer_Daemon. Commands that change settings are taken\n"
    "only from addresses in the local domains, so nothing was changed and the\n"
    "sender was not answered.\n";
// First the outside address, then on a new line up to 800 bytes of the text that follows it.
inline constexpr char kQueriedFromOutside[] =
    "%.100s (outside the local domains) asked by mail:\n%.800s";
inline constexpr char kNoOneToAnswer[] = "Mailer_Daemon - no sender to answer \"%.100s\"\n";  // 1
inline constexpr char kNotSaved[] =
    "**Error** - Your change could not be saved, so nothing was changed.\nPlease contact your system administrator.\n";
inline constexpr char kSaveFailedLog[] = "Mailer_Daemon - %.100s not saved - %.100s\n";  // -1

inline constexpr char kSubjSetPlan[] = "Re: Set Plan";
inline constexpr char kSubjQueryPlan[] = "Re: Query Plan";
inline constexpr char kSubjSetAssistant[] = "Re: Set Assistant";
inline constexpr char kSubjQueryAssistant[] = "Re: Query Assistant";
inline constexpr char kSubjSetForwarding[] = "Re: Set Forwarding";
inline constexpr char kSubjQueryForwarding[] = "Re: Query Forwarding";
// The subject is cut at 200 bytes, which with "Re: " in front gives at most 204.
inline constexpr char kSubjReFormat[] = "Re: %.200s";

inline constexpr char kPlanSet[] = "Your Plan has been set to:\n";
inline constexpr char kPlanIs[] = "Your Plan is:\n";
inline constexpr char kNoPlan[] = "You have no plan\n";

inline constexpr char kAssistantUsage[] = "**Error** - Use 'ASSISTANT [ONLY] <address>'\n";
// With the address cut at 255 bytes this line comes to at most 290, line end included.
inline constexpr char kAssistantSet[] = "Your assistant has been set to: \"%.255s\"\n";
inline constexpr char kAssistantOnly[] = "Mail is only sent to your assistant, and not to your mailbox\n";
inline constexpr char kAssistantAlso[] = "Mail is sent to your assistant, and also to your mailbox\n";
inline constexpr char kAssistantCleared[] = "Your assistant setting has been cleared!";
// Who made the change goes first, then a second text that is cut at 800 bytes.
inline constexpr char kAssistantChangedBy[] = "%.100s has changed your assistant setting\n%.800s";
inline constexpr char kAssistantCurrent[] = "Your current assistant is: \"%.255s\"\n";
inline constexpr char kAssistantNone[] = "You currently have no assistant\n";
// The 800 bytes leave ample room for a status text: kAssistantCurrent takes at most 285, and
// kAssistantOnly or kAssistantAlso fits behind it.
inline constexpr char kAssistantQueriedBy[] = "%.100s has queried your assistant setting\n%.800s";

inline constexpr char kForwardUsage[] =
    "**Error** - Use 'FORWARD TO <address>', 'FORWARD OFF' or 'FORWARD ON'";
inline constexpr char kForwardSet[] = "Your email forwarding has been set to: \"%.255s\"\n";
inline constexpr char kForwardOff[] = "Your email forwarding has been turned off!";
inline constexpr char kForwardChangedBy[] = "%.100s has changed your forwarding settings\n%.800s";
inline constexpr char kForwardCurrent[] = "Your current forwarding address is: \"%.255s\"\n";
inline constexpr char kForwardEnabled[] = "Forwarding is currenty enabled\n";
inline constexpr char kForwardDisabled[] = "Forwarding is currently disabled\n";
inline constexpr char kForwardNone[] = "You currently have no forwarding address set\n";
inline constexpr char kForwardQueriedBy[] = "%.100s has queried your forwarding settings\n%.800s";

// Needs the past form in its second place, as in "has been enabled", whereas the two texts below
// need the plain verb, as in "you can enable".
inline constexpr char kInMailSwitched[] = "In Mail Configuration \"%.100s\" has been %.20s";
inline constexpr char kInMailNoneCalled[] =
    "There are no In Mail Configurations called \"%.100s\" which you can %.20s";
inline constexpr char kInMailNoPersonal[] = "You have no personal In Mail Configurations to %.20s";
// The middle %s carries both the plural and the verb, because the text around it has neither: "
// has" suits a count of 1, "s have" a count of 3.
inline constexpr char kInMailCount[] = "Your %d personal In Mail Configuration%s been %.20s";

inline constexpr char kExplicitDelete[] = "Explicit Delete - \"%.100s\" by \"%.100s\"\n";      // 3
inline constexpr char kExplicitRetrieve[] = "Explicit Retrieve - \"%.100s\" by \"%.100s\"\n";  // 3
// The 12-character mark touches the first field without a space and is all that sets this line
// apart from kRetrieveLine. Both hold two fields parted by one space, each cut at 100 bytes.
inline constexpr char kDeleteLine[] = "***DELETE***%.100s %.100s\r\n";
inline constexpr char kRetrieveLine[] = "%.100s %.100s\r\n";
inline constexpr char kRtrvOpenFailed[] = "Failed to open RTRV file - %.500s - %.100s\n";    // -1
inline constexpr char kRtrvErrorSubject[] = "Mailer Error";
// Carries its own CR LF line ends, unlike the replies above that use a bare "\n".
inline constexpr char kRtrvErrorText[] =
    "Error Opening Message Retrieval File\r\nContact your system administrator\r\n";
inline constexpr char kRtrvUnknownConfig[] =
    "Retrieval request for unknown mail server %.20s by \"%.100s\" ignored\n";               // 1

inline constexpr char kBadCommandLog[] = "Bad Mailer_Daemon command - %.100s\n";            // 0
inline constexpr char kBadCommandSubject[] = "Bad Mailer Daemon Command";
// Same CR LF ends as kBadCommandSend, from which it differs only in speaking of a reply instead of
// a new message.
inline constexpr char kBadCommandReply[] =
    "Don't reply to messages from Mailer_Daemon unless you are instructed to do so.\r\nDo NOT reply to this message!\r\n";
inline constexpr char kBadCommandSend[] =
    "Don't send messages to Mailer_Daemon unless you are instructed to do so.\r\nDo NOT reply to this message!\r\n";
inline constexpr char kBadCommandAdminSubject[] = "User Bad Daemon Command";
// Takes the user first and the second detail in brackets, each cut at 100 bytes.
inline constexpr char kBadCommandAdminText[] =
    "User %.100s attempted to send mail to Mailer_Daemon (%.100s) \r\n";

// Autoresponders.
inline constexpr char kProcessingAutoresponder[] = "Processing AUTORESPONDER file - %.100s\n";  // 3
// Neither %s has a length limit here, in contrast to the neighbouring formats, so long arguments
// are not cut by the format.
inline constexpr char kArQueueFailed[] = "Failed to create AutoResponder Queue file - %s - %s\n";  // -1
inline constexpr char kAlreadyResponded[] = "%.200s already autoresponded to %.200s\n";   // 3
inline constexpr char kAddingToLog[] = "%.200s adding %.200s to autoresponse log\n";      // 3
inline constexpr char kLogOpenFailed[] = "Failed to open autoresponse log %.200s\n";       // -1
inline constexpr char kAborting[] = "Aborting autoresponse (%.100s) because already responded to %.100s\n";  // 0
// Three fields of up to 100 bytes. The last is the reason, for which the kWhy texts below are
// meant; the longest of them has 19 characters.
inline constexpr char kNoAutoReply[] = "No autoresponse (%.100s) to %.100s - %.100s\n";   // 1
inline constexpr char kHandling[] = "Handling AutoResponder \"%.100s\"\n";                // 1
inline constexpr char kCantOpenResponder[] = "Can't open AutoResponder \"%.100s\"  File\n";  // 0
inline constexpr char kFoundSection[] = "Found AutoResponder section - %.100s\n";         // 3
inline constexpr char kIncluding[] = "Including autoresponse file - \"%.200s\"\n";        // 3
inline constexpr char kIncludeFailed[] =
    "Failed to open autoresponder include file - \"%.200s\" - %.100s\n";                 // 0
inline constexpr char kIncludeMissing[] = "***INTERNAL ERROR - INCLUDE FILE MISSING***";
// Mailbox name and server host name form the sender when the command gives no From: line. The
// result is at most 50 + 1 + 200 = 251 bytes.
inline constexpr char kResponderSender[] = "%.50s@%.200s";
inline constexpr char kResponseSubject[] = "Re: %.200s";
// PrepareResponse writes it straight after the four id bytes. It must end in CR LF, or the first
// line of the command's output would run into it.
inline constexpr char kAutoSubmittedHeader[] = "Auto-Submitted: auto-replied\r\n";
// Why a message gets no automatic reply (RFC 3834).
inline constexpr char kWhyNoSender[] = "no or daemon sender";
inline constexpr char kWhyAutoSubmitted[] = "Auto-Submitted";
inline constexpr char kWhyPrecedence[] = "Precedence";
inline constexpr char kWhyList[] = "mailing list";
inline constexpr char kWhyOwnAddress[] = "own address";

// The AR file's path, then an error text that reads as "file not found" whichever check failed,
// because the step sets that code first.
inline constexpr char kBadCtrlFile[] = "Bad AutoResponder Ctrl File - %.256s - %.100s\n";  // -1
// Covers two cases: the held message could not be opened or positioned, or the response file could
// not be prepared. It has no placeholder and is passed through "%s".
inline constexpr char kControlFileError[] = "Error opening/creating an autoresponder control file\n";  // -1
inline constexpr char kRunFailed[] = "Failed to run autoresponder - %.100s\n";              // -1
// Logged when RunResponder has already killed the command and returned.
inline constexpr char kTerminating[] = "Terminating Autoresponder Process that's taking too long\n";  // -1
// The held file's path and the error. The file then keeps its held name and the mailbox count is
// not raised.
inline constexpr char kRenameInputFailed[] = "Error Renaming AutoResponse input file %.500s - %.100s\n";  // -1
inline constexpr char kUnrecognisedUser[] = "Unrecognised USERID in AutoResponder - %.100s\n";  // -1
// Logged before the rename is tried, so a kRenameInputFailed line for the same path may follow it.
inline constexpr char kHeldRecovered[] = "Held autoresponder message %.500s released into its mailbox\n";  // 0
// Mailbox name and exit code; only codes other than 0 are logged.
inline constexpr char kExitCode[] = "Autoresponder for %.100s exited with code %d\n";        // 0
// Receives the command's standard output in the queue base directory, and is then rewritten in
// place as the message to send.
inline constexpr char kResponseFile[] = "AutoResponse.Txt";
// Receives the command's standard error, from which the From:, To: and Keep: lines are read.
inline constexpr char kControlFile[] = "AutoResponse.Ctl";
// Common heading of the responder alerts; one of the numbers below is passed along to say what
// happened. None of them may be 0, which the step uses for "no failure".
inline constexpr uint32_t kStrResponderProblem = 143;
// The held message could not be opened or positioned, so the command was not run.
inline constexpr uint32_t kStrResponderFiles = 126;
inline constexpr uint32_t kStrResponderTimeout = 142;
// The one command failure that is passed the exit code besides the command line, so its text has a
// place for both.
inline constexpr uint32_t kStrResponderExit = 144;
// The command could not be started at all.
inline constexpr uint32_t kStrResponderOther = 152;
// Passed the unknown mailbox name and the AR file's path instead of a command line.
inline constexpr uint32_t kStrResponderUser = 275;

// Summary logs.
inline constexpr char kSummaryLine[] = "%02d/%02d/%04d %02d:%02d:%02d.%03d - %2d %9llu %.100s\n";
inline constexpr char kIgnoreNonLocal[] = "Summary Log: Ignore non-local user %.100s\n";       // 3
inline constexpr char kIgnoreUnknown[] = "Summary Log: Ignore unrecognised user %.100s\n";    // 3
inline constexpr char kNullPath[] = "AdminLog - NULL path\n";                                 // -1
inline constexpr char kOpenOldFailed[] = "Unable to open SUMMARY.OLD file - %.100s\n";       // -1
inline constexpr char kInvalidType[] = "Summary Log: Invalid Type - %d\n";                   // -1
inline constexpr char kRotateFailed[] = "Summary Log: rotation of %.500s failed - %.100s\n";  // -1
inline constexpr char kKeepFailed[] = "Summary Log: could not keep %.500s as %.500s - %.100s\n";  // -1
inline constexpr char kSummarySubject[] = "QELTA Daily usage Summary for %x";
inline constexpr char kSummaryLogName[] = "SUMMARY.LOG";
inline constexpr char kSummaryOldName[] = "SUMMARY.OLD";
inline constexpr char kSummariesDir[] = "Summaries";
// Zero padding keeps the length constant: 2031, 4 and 9 give 20310409.LOG.
inline constexpr char kDayFile[] = "%04d%02d%02d.LOG";
// The same name with a number added, for a day whose plain name is taken: a 2 gives
// 20310409-2.LOG.
inline constexpr char kDayFileMore[] = "%04d%02d%02d-%d.LOG";

inline constexpr char kLocalTitle[] = "Local Messages";
inline constexpr char kLocalHeads[] = "User Id                   Send        Receive      Info Msgs";
// Sets the grid for the rows: 20 characters for the id, then columns of 14, each after one space.
inline constexpr char kLocalRule[] = "-------------------- -------------- -------------- --------------";
// %9llu(%3llu) fills 9 + 5 = 14 characters, exactly one column of the rule above. A longer id is
// cut at 20, but a number too large for its width is printed in full and pushes the rest of the
// row to the right.
inline constexpr char kLocalRow[] = "%-20.20s %9llu(%3llu) %9llu(%3llu) %9llu(%3llu)";
inline constexpr char kLocalTotalRule[] = "                     ============== ============== ==============";
// The leading blanks stand for the id column and its space, so the totals fall under the figures
// of kLocalRow; a change to either width has to be made in both.
inline constexpr char kLocalTotals[] = "                     %9llu(%3llu) %9llu(%3llu) %9llu(%3llu)";
inline constexpr char kInternetTitle[] = "Internet Messages";
inline constexpr char kInternetHeads[] = "User Id                   Send        Receive";
inline constexpr char kInternetRule[] = "-------------------- -------------- --------------";
// The first 50 characters of kLocalRow's layout: 20 for the id and two columns of 15 with their
// spaces.
inline constexpr char kInternetRow[] = "%-20.20s %9llu(%3llu) %9llu(%3llu)";
inline constexpr char kInternetTotalRule[] = "                     ============== ==============";
inline constexpr char kInternetTotals[] = "                     %9llu(%3llu) %9llu(%3llu)";
// This label and the two below are padded to 21 characters, which puts their figures under the
// first number column.
inline constexpr char kPop3Total[] = "POP3 Client          %9llu(%3llu)";
inline constexpr char kSmtpTotal[] = "SMTP Client          %9llu(%3llu)";
inline constexpr char kForwardTotal[] = "SMTP Forwarding      %9llu(%3llu)";
// The three boundary texts belong together: MIME puts two dashes before the boundary to open a
// part and two more behind it to close the last. Changing one alone would leave mail readers
// unable to find the parts.
inline constexpr char kBoundary[] = "----=_NextPart";
inline constexpr char kPartMarker[] = "------=_NextPart";
inline constexpr char kPartEnd[] = "------=_NextPart--";
inline constexpr char kHtmlType[] = "Content-Type: text/html; charset=\"iso-8859-1\"";
inline constexpr char kPlainType[] = "Content-Type: text/plain; charset=\"iso-8859-1\"";
// 7bit promises a body without bytes above 127, whatever the charset in the type line allows.
inline constexpr char kSevenBit[] = "Content-Transfer-Encoding: 7bit";
inline constexpr char kHtmlDoctype[] = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD W3 HTML 3.2//EN\">";
// PRE keeps runs of spaces and line ends as they are, which the padded columns need in order to
// line up in HTML.
inline constexpr char kHtmlOpen[] = "<HTML><HEAD></HEAD><BODY><PRE>";
// Closes the tags of kHtmlOpen in reverse order, so the two must be changed together.
inline constexpr char kHtmlClose[] = "</PRE></BODY></HTML>";

}  // namespace qelta::hk_text
