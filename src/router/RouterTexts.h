// RouterTexts - every log format, subject and report text of recipient
// resolution and delivery, in one place so they can be read and checked
// together.
//
// The level each text is logged at is given beside it.
#pragma once

#include <cstdint>

namespace qelta::router_text {

// Fixed senders.
inline constexpr char kAlertSender[] = "Mailer_Daemon";
inline constexpr char kServerSender[] = "QELTA";
inline constexpr char kMonitorSender[] = "QELTA_Monitor";
inline constexpr char kUnknownSubject[] = "<Unknown Subject>";   // string 101
inline constexpr char kUnknownUser[] = "<UNKNOWN USER>";
inline constexpr char kSeparator[] = "\r\n---------------------------------------\r\n";

// String-table numbers used for alerts.
inline constexpr uint32_t kStrRouterProblem = 262;        // "QELTA - Router problem"
inline constexpr uint32_t kStrErrorsToUndefined = 263;
inline constexpr uint32_t kStrLocalDistributeFailed = 264;
inline constexpr uint32_t kStrReportDropped = 990;

// Resolution (level 3 unless noted).
inline constexpr char kCheckingName[] = "Checking Name - %.500s - %d\n";
inline constexpr char kFoundRemoteMapping[] = "Found remote mapping \"%.100s\" -> \"%.100s\"\n";
inline constexpr char kTryInwardMapping[] = "Try inward mapping \"%.100s\"\n";
inline constexpr char kFoundInwardMapping[] = "Found inward mapping \"%.100s\" -> \"%.100s\"\n";
inline constexpr char kFoundDomainMapping[] = "Found remote domain mapping \"%.100s\" -> \"%.100s\"\n";
inline constexpr char kFoundLocalMapping[] = "Found local mapping \"%.100s\" -> \"%.100s\"\n";
inline constexpr char kMapping[] = "Mapping %.100s to %.100s\n";   // 1
inline constexpr char kIgnoringRemote[] = "Ignoring incoming mail for REMOTE username \"%.100s\"\n";
inline constexpr char kAddingRemoteMapping[] = "Adding Remote mapping - \"%.100s\"\n";
inline constexpr char kAlreadyAdded[] = "Already Added Recipient %.100s\n";
inline constexpr char kRouteToList[] = "Route to List \"%.100s\"\n";                    // 2
inline constexpr char kRouteToOwner[] = "Route to Owner of List \"%.100s\"\n";          // 2
inline constexpr char kDefaultRoute[] = "Default route %.100s to user\n";               // 2
inline constexpr char kRouteToFax[] = "Route %.100s to fax server %.100s\n";            // 2
inline constexpr char kCheckingUnknownForward[] = "Checking for 'unknown' SMTP Forward\n";
inline constexpr char kUnknownAddress[] = "Unknown address %.100s\n";
inline constexpr char kAddingRemoteUnknown[] = "Adding Remote mapping for unknown user - \"%.100s\"\n";
inline constexpr char kIgnoringUnknownRemote[] =
    "Ignoring incoming mail for unknown REMOTE username \"%.100s\"\n";
inline constexpr char kHostNotAccepted[] = "Received address host isn't accepted - %.500s\n";  // 2
inline constexpr char kNoHostName[] = "No host name in email address - %.500s\n";             // 1
inline constexpr char kForcing[] = "Forcing Recipient \"%.100s\"\n";
inline constexpr char kAddingInvalid[] = "Adding invalid Recipient - \"%.100s\"\n";
inline constexpr char kExpanding[] = "Expanding Recipient - \"%.100s\"\n";
inline constexpr char kExpandingList[] = "Expanding List \"%.100s\"\n";
inline constexpr char kRememberList[] = "Remember Mailing List \"%.100s\"\n";
inline constexpr char kUnexpectedInvalid[] = "Unexpected invalid username - \"%.100s\"\n";   // -1
inline constexpr char kAttemptAssistant[] = "Attempting to send to assistant %.100s\n";
inline constexpr char kAssistantFailed[] =
    "Failed to send to Assistant \"%.100s\" so sending to normal user \"%.100s\"\n";  // -1
inline constexpr char kAttemptForward[] = "Attempting to forward to %.100s\n";
inline constexpr char kRedirecting[] = "Redirecting Invalid Recipient %.100s to default user\n";  // 1
inline constexpr char kRecipientLine[] = "Recipient - %.100s\n";
inline constexpr char kMailerDaemonQueueFailed[] =
    "Failed to create MailerDaemon Queue file - %s - %s\n";   // -1

// Header routing (level 3 unless noted).
inline constexpr char kFinishedHeader[] = "Finished Processing header\n";
inline constexpr char kHeaderFieldCut[] = "Header field %.100s longer than 1 MB unfolded - the rest is not read\n";
inline constexpr char kAddingReceived[] = "Adding Received: recipient \"%.100s\"\n";
inline constexpr char kRouteSingle[] = "Route to single Mailbox \"%.100s\"\n";
inline constexpr char kProcessing[] = "Processing \"%.100s\" - %.100s\n";
inline constexpr char kSpecialPrefSuff[] = "Special Header - Pref:%.100s Suff:%.100s\n";
inline constexpr char kSpecialNoPrefix[] = "Special Header - Prefix not found\n";
inline constexpr char kSpecialNoSuffix[] = "Special Header - Suffix not found\n";
inline constexpr char kSpecialMatch[] = "Special Header - Found match - %.100s\n";
inline constexpr char kTrying[] = "Trying \"%.100s\"\n";
inline constexpr char kTryingReceived[] = "Trying to distribute mail on routing header - %.500s\n";
inline constexpr char kFoundIncomingMapping[] = "Found incoming mapping \"%.100s\" -> \"%.100s\"\n";
inline constexpr char kTryingApparentlyTo[] = "Trying to distribute mail on Apparently-To: %.500s\n";
inline constexpr char kTryingDestination[] = "Trying Destination Distribute: %.100s\n";
inline constexpr char kSearchingSubject[] = "Searching subject \"%.100s\" for recipient\n";
inline constexpr char kFoundSubjectRecipient[] = "Found Subject Recipient \"%.100s\"\n";

// Delivery.
inline constexpr char kNoRecipientsValid[] = "Message with no recipients - but valid\n";   // 1
inline constexpr char kCantOpenFile[] = "Can't open file - %.500s - %.100s\n";             // -1
inline constexpr char kLocalDistributeFailed[] = "Local Distribute to %.100s Failed - %.100s\n";  // -1
inline constexpr char kDistributeToList[] = "Distribute to Mailing List \"%.100s\"\n";     // 2
inline constexpr char kSkippingList[] = "Skipping DistributeFile to list \"%.100s\"\n";    // 3
inline constexpr char kErrorsToUndefined[] =
    "The mailbox (%.100s) which should receive notifications about unknown mail receipients "
    "is undefined! Error messages have been temporarily re-routed to the default user.";  // -1
inline constexpr char kDistributeMessageInvalid[] =
    "DistributeMessage to invalid user \"%.100s\" - rerouting to default user\n";   // 3
inline constexpr char kRemoteQueueFile[] = "Router - Remote Queue File %.500s\n";             // 1
inline constexpr char kCantOpenRemoteQueue[] = "Router - Can't open Remote Queue File - %.100s";  // -1
inline constexpr char kCantOpenForwarding[] = "Router - Can't open SMTP Forwarding File - %.100s";  // -1
inline constexpr char kCantOpenForwardingQueue[] =
    "Router - Can't open SMTP Forwarding Queue File - %.100s";   // -1
inline constexpr char kCreatedForwardingFile[] =
    "Created SMTP Forwarding Queue File - \"%.255s\"\n";   // 3
inline constexpr uint32_t kForwardQueueAlertSubject = 251;
inline constexpr uint32_t kForwardQueueAlertText = 277;
inline constexpr char kReportDropped[] =
    "Failure report \"%.100s\" not sent - no mailbox can take it\n";   // -1
inline constexpr char kReportToDaemon[] =
    "No failure report to sender \"%.100s\" - it is a mailer daemon or empty\n";   // 2
inline constexpr char kMonitorCopyFailed[] = "Monitor copy to %.100s failed\n";   // -1

// MAIL.LOG lines.
inline constexpr char kRoutedTo[] = "Routed Mail to <%.100s> (%.100s)\r\n";
inline constexpr char kRoutedFrom[] = "Routed Mail from <%.100s> (%.100s)\r\n";

// Reports.
inline constexpr char kDeliveryFailureSubject[] = "QELTA Alert - Mail Delivery Failure";
inline constexpr char kNoRecipientsInternal[] =
    "Delivery Failure Report.\r\nAttempting to deliver mail with no recipients.\r\n";
inline constexpr char kNoRecipientsIncoming[] =
    "Delivery Failure Report.\r\nThere was incoming mail with no recipients.\r\n"
    "This is either because you do not have the 'Accepted Domain' field set\r\n"
    "correctly on the 'In Mail' page or because this is an incoming message\r\n"
    "from a mailing list. If this is the case, create a QELTA \r\n"
    "Mapping from the 'TO:' field of the Mailing List and the intended \r\n"
    "recipient(s)\r\n";
inline constexpr char kNoRecipientsText[] =
    "Delivery Failure Report.\r\nThere was incoming mail with no recipients.\r\n"
    "This was probably due to an incoming message from a mailing list.\r\n"
    "If this is the case, create a QELTA Mapping from the 'TO:' field of the\r\n"
    "Mailing List and the intended recipient(s)\r\n";
inline constexpr char kNonExistentSubject[] = "QELTA Alert - Non-existent user";
inline constexpr char kNonExistentText[] =
    "Delivery Failure Report.\r\nThere was incoming mail for non-existent user \"%.100s\".\r\n";
inline constexpr char kNotLocalText[] =
    "Delivery Failure Report.\r\nUser \"%.100s\" does not exist locally!\r\n"
    "Please check the address and try again.\r\n";
inline constexpr char kInvalidMessageText[] =
    "There was a message for non-existent user \"%.100s\".\r\n\r\n%.4000s";
inline constexpr char kBounceSubject[] = "Mail Delivery Failure";
inline constexpr char kBounceFileName[] = "bounce.msg";
inline constexpr char kBounceDefault[] =
    "Delivery Failure Report.\r\nThe following message was incorrectly addressed.\r\n"
    "Recipient: \"%.100s\" is unrecognised.\r\n\r\n"
    "Please contact \"postmaster@%.100s\" for further assistance\r\n";
inline constexpr char kOpenFailureSubject[] = "QELTA ERROR";
inline constexpr char kOpenFailureText[] = "Failure opening message file %.500s - %.100s";

// Monitor subjects: message files, then composed messages.
inline constexpr char kMonIncomingUser[] = "{Mon-Incoming-%.70s} %.100s";
inline constexpr char kMonInternalUser[] = "{Mon-Internal-%.70s} %.100s";
inline constexpr char kMonIncomingAll[] = "{Mon-Incoming} %.100s";
inline constexpr char kMonInternalAll[] = "{Mon-Internal} %.100s";
inline constexpr char kMonIncomingUserText[] = "{Mon-Incoming-%.70s} %.150s";
inline constexpr char kMonInternalUserText[] = "{Mon-Internal-%.70s} %.150s";
inline constexpr char kMonIncomingAllText[] = "{Mon-Incoming} %.150s";
inline constexpr char kMonInternalAllText[] = "{Mon-Internal} %.150s";
inline constexpr char kMonMultiple[] = "Mult";

// Header lines of composed messages and copies.
inline constexpr char kMailboxHeader[] = "From: %.100s\r\nTo: <%.100s>\r\nSubject: %.100s\r\nDate: %.100s\r\n";
inline constexpr char kMonitorRecipient[] = "X-Monitor-Recipient: %.100s\r\n";
inline constexpr char kMailboxMime[] =
    "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"%.100s\"\r\n";
inline constexpr char kQueueMime[] =
    "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary = \"%.100s\"\r\n";
inline constexpr char kQueueFrom[] = "From: %.256s\r\n";
inline constexpr char kQueueTo[] = "To: <%.100s>";
inline constexpr char kQueueToMore[] = ",\r\n        <%.100s>";
inline constexpr char kQueueSubjectDate[] = "Subject: %.500s\r\nDate: %.100s\r\n";
inline constexpr char kSubjectLine[] = "Subject: %.8900s\r\n";
inline constexpr char kTextLine[] = "%.9000s\r\n";
inline constexpr size_t kReplyToMax = 256;

}  // namespace qelta::router_text
