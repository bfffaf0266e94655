// SmtpClientTexts - every fixed text of the SMTP client: log formats,
// status lines, report texts and MAIL.LOG words, byte for byte.
//
// Kept in one table so they can be read and checked together; the code
// never spells one of them out itself.
#pragma once

namespace qelta::smtp_client_text {

// Start-up.
inline constexpr char kInvalidConnection[] = "Invalid SMTP Client connection - %d (0 - %d)\n";
inline constexpr char kStarted[] = "Smtp Client - Started %d - %.100s\n";
inline constexpr char kAlreadyRunning[] = "Smtp Client - Already Running\n";
inline constexpr char kQueueLocked[] = "SMTP Queue Locked!\n";
inline constexpr char kNoServers[] = "No SMTP Servers defined for connection\n";
inline constexpr char kQueueEmpty[] = "Smtp Output Queue empty - skipping operation\n";
inline constexpr char kNoSocket[] = "Smtp Client not started - Couldn't create socket - %.100s\n";
inline constexpr char kNoBind[] = "Smtp Client not started - Couldn't Bind Socket - %.100s\n";
inline constexpr char kTrying[] = "SMTP Client - trying to connect to \"%.100s:%.d\"\n";
inline constexpr char kConnected[] = "SMTP Client Connected Successfully\n";
inline constexpr char kStatusConnected[] = "Connected to SMTP server \"%.50s\"";
inline constexpr char kConnectFailed[] = "SMTP Client - unable to connect to \"%.100s:%.d\" - %.100s\n";
inline constexpr char kNoConnect[] = "Smtp Client not started - Couldn't connect to servers - %.100s\n";
inline constexpr char kStatusNoConnect[] = "Couldn't connect to SMTP server (%ld)";
inline constexpr char kThreadFailed[] = "Failed to start SMTP client thread\n";

// Conversation.
inline constexpr char kServerClosed[] = "Smtp Client - Server closed unexpectedly\n";
inline constexpr char kReceivedError[] = "Smtp Client - Received Error - %.500s\n";
inline constexpr char kRecipientError[] = "SMTP Recipient Error to \"%.100s\"\n";
inline constexpr char kClosingOnError[] = "Smtp Client, Closing down due to error\n";
inline constexpr char kSendHelo[] = "Smtp Client - Send HELO \"%.100s\"\n";
inline constexpr char kProcessingFile[] = "Smtp Client - Processing File %.500s\n";
inline constexpr char kBadFile[] = "Smtp Client - Bad File %.500s - Skipping\n";
inline constexpr char kCantOpen[] = "Smtp Client - Can't open file %.500s (%.100s)\n";
inline constexpr char kSendMail[] = "Smtp Client - Send MAIL %.500s\n";
inline constexpr char kStatusSendingFrom[] = "Sending message from \"%.50s\"";
inline constexpr char kStatusSendingTo[] = "Sending message to \"%.50s\"";
inline constexpr char kSendRcpt[] = "Smtp Client - Send RCPT %.500s\n";
inline constexpr char kNoValidRecipients[] = "Cancelling send because there are no valid recipients!\n";
inline constexpr char kSendData[] = "Smtp Client - Send DATA\n";
inline constexpr char kSendRset[] = "Smtp Client - Send RSET\n";
inline constexpr char kSendQuit[] = "Smtp Client - Send QUIT\n";
inline constexpr char kStatusLoggingOff[] = "Logging off SMTP server";
inline constexpr char kStatusDisconnected[] = "Disconnected from SMTP server";
inline constexpr char kEnded[] = "Ended Smtp Client Thread\n";
inline constexpr char kThreadFailedAlert[] = "The client thread failed - ";
inline constexpr char kDeferred[] = "Smtp Client - Temporary Error - %.500s kept in queue\n";
inline constexpr char kRecipientDeferred[] = "SMTP Recipient Deferred to \"%.100s\"\n";
inline constexpr char kFilteredRecipient[] =
    "Smtp Client - Recipient \"%.100s\" kept for another connection\n";
inline constexpr char kNoDotReply[] =
    "Smtp Client - No reply to end of message - %.500s kept in queue and may be sent twice\n";
inline constexpr char kNoReplyCode[] = "Smtp Client - Protocol error, a reply without a code - %.500s\n";
inline constexpr char kReplyTooLong[] = "Smtp Client - Protocol error, a reply longer than any real one - %.100s\n";
inline constexpr char kSendFailed[] = "Smtp Client - Send failed - %.100s\n";
inline constexpr char kKeptRewritten[] = "Smtp Client - %d recipient(s) of %.500s kept in queue\n";
inline constexpr char kKeepFailed[] =
    "Smtp Client - Couldn't keep recipients of %.500s - %.100s - file left whole in queue\n";

// TLS and logon (EHLO, STARTTLS, AUTH).
inline constexpr char kSendEhlo[] = "Smtp Client - Send EHLO \"%.100s\"\n";
inline constexpr char kSendStartTls[] = "Smtp Client - Send STARTTLS\n";
inline constexpr char kSendAuth[] = "Smtp Client - Send AUTH %.20s for %.100s\n";
inline constexpr char kLoggedOn[] = "Smtp Client - Logged on as %.100s\n";
inline constexpr char kSecurityFailed[] = "Smtp Client - %.300s - nothing sent\n";
inline constexpr char kNoStartTls[] = "STARTTLS was asked for but the server does not offer it";
inline constexpr char kStartTlsRefused[] = "STARTTLS refused by the server: %.200s";
inline constexpr char kAuthNeedsTls[] =
    "AUTH is configured but the connection has no TLS (set SmtpAuthWithoutTLS to allow it)";
inline constexpr char kNoAuthMechanism[] = "the server offers neither AUTH PLAIN nor AUTH LOGIN";
inline constexpr char kTlsFailed[] = "TLS failed: %.300s";

// The last command, as named in the administrator's alert.
inline constexpr char kLastMessageData[] = "<message data>\r\n";
inline constexpr char kLastTerminator[] = ".    <msg terminator>\r\n";

// Commands.
inline constexpr char kHeloCommand[] = "HELO %.100s\r\n";
inline constexpr char kEhloCommand[] = "EHLO %.100s\r\n";
inline constexpr char kStartTlsCommand[] = "STARTTLS\r\n";
inline constexpr char kAuthPlainCommand[] = "AUTH PLAIN %s\r\n";
inline constexpr char kAuthLoginCommand[] = "AUTH LOGIN\r\n";
inline constexpr char kAuthResponse[] = "%s\r\n";
// What the trace and the alerts show instead of a credential.
inline constexpr char kAuthPlainShown[] = "AUTH PLAIN ****\r\n";
inline constexpr char kAuthResponseShown[] = "****\r\n";
inline constexpr char kMailCommand[] = "MAIL FROM: <%.300s>\r\n";
inline constexpr char kEnvelopeCommand[] = "%.300s\r\n";
inline constexpr char kRsetCommand[] = "RSET\r\n";
inline constexpr char kQuitCommand[] = "QUIT\r\n";
inline constexpr char kEndOfMessage[] = ".\r\n";

// Reports.
inline constexpr char kSendMailFailure[] = "Send Mail Failure";
inline constexpr char kTransactionRefused[] =
    "Error sending message below, SMTP Server returned an error\n%.100s";
inline constexpr char kRecipientsRefused[] =
    "Error sending message below. SMTP Server rejected at least one of the recipients";
inline constexpr char kRecipientErrorLine[] =
    "Unable to send to Recipient \"%.100s\". Server Error was:\n";
inline constexpr char kRecipientExpiredLine[] =
    "Unable to send to Recipient \"%.100s\" within %u days. Last Server Error was:\n";
inline constexpr char kTransactionExpired[] =
    "Error sending message below, not sent within %u days. Last SMTP Server error was:\n%.100s";
inline constexpr char kTransmissionReceipt[] = "Transmission Receipt";
inline constexpr char kReceiptText[] = "The following message has been sent onto the Internet";
inline constexpr char kNoSubject[] = "<No Subject>";
inline constexpr char kReportSender[] = "Mailer_Daemon";

// MAIL.LOG.
inline constexpr char kMailLogLine[] = "%.100s <%.100s> (%.100s)\r\n";
inline constexpr char kSentMailTo[] = "QELTA sent mail to";
inline constexpr char kRefusedMailTo[] = "SMTP Server refused mail to";
inline constexpr char kSocketErrorTo[] = "Socket Error %.100s whilst QELTA sending to";
inline constexpr char kNoReplyTo[] = "No reply from SMTP Server, possibly sent, to";

// Domain filters.
inline constexpr char kFiltersAllowAll[] = "Not checking for valid recipient domains - all allowed\n";
inline constexpr char kFilterOpenFailed[] = "Unable to open file %.300s to check recipient domains\n";
inline constexpr char kFilterChecking[] = "Checking file %.300s for valid recipient domains\n";
inline constexpr char kFilterNoSender[] =
    "Unable to read originator from file %.300s to check recipient domains\n";
inline constexpr char kFilterValid[] = "Message has Valid Recipient Domains\n";
inline constexpr char kFilterNoValid[] = "Message has No Valid Recipient Domains\n";
inline constexpr char kNoDomain[] = "Recipient address has no domain! (%.100s)\n";
inline constexpr char kSearchingDomain[] = "Searching for valid recipient Domain %.100s\n";
inline constexpr char kDomainMatches[] = "Domain %.100s matches\n";

// Disposing of queue files.
inline constexpr char kArchiveFailed[] = "Archive Queue File Failed - %.100s\n";
inline constexpr char kDeleteFailed[] = "Delete Queue File Failed - %.100s\n";

// Summary log.
inline constexpr char kSummaryName[] = "SMTP";
inline constexpr int kSummarySmtpClient = 7;

}  // namespace qelta::smtp_client_text
