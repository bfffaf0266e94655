// SmtpReplies - the SMTP server's replies and log texts, in one place.
//
// Replies are sent byte for byte; log texts go to the session log form
// ("SMTP - n: text"). Kept together so they can be read and checked at once.
#pragma once

namespace qelta::smtp {

// Replies.
inline constexpr char kGreeting[] = "220 %.100s QELTA SMTP Server Ready\r\n";
inline constexpr char kHello[] = "250 %.100s QELTA SMTP Server - Hello %.100s, pleased to meet you\r\n";
inline constexpr char kRefused[] = "421 QELTA SMTP Server refusing connection\r\n";
inline constexpr char kMailAlready[] = "503 Already send MAIL\r\n";
inline constexpr char kSenderOk[] = "250 <%.100s>... Sender ok\r\n";
inline constexpr char kCantOpenFile[] = "452 Can't open file\r\n";
inline constexpr char kNeedMailRcpt[] = "503 Need MAIL before RCPT\r\n";
inline constexpr char kRelayDenied[] = "550 Relaying not allowed!\r\n";
inline constexpr char kNotLocalDenied[] = "550 <%.100s>... Recipient not local - access denied\r\n";
inline constexpr char kRecipientOk[] = "250 <%.100s>... Recipient ok\r\n";
inline constexpr char kNeedMail[] = "503 Need MAIL\r\n";
inline constexpr char kNeedRcpt[] = "503 Need RCPT\r\n";
inline constexpr char kStartInput[] = "354 Start Mail input, end with <CRLF>.<CRLF>\r\n";
inline constexpr char kOk[] = "250 OK\r\n";
inline constexpr char kClosing[] = "221 %.100s QELTA Server Closing Connection\r\n";
inline constexpr char kUnrecognised[] = "500 Command Unrecognised\r\n";
// An RCPT without an address names nobody.
inline constexpr char kEmptyRecipient[] = "501 Recipient address missing\r\n";
// DATA when every RCPT of the transaction was refused.
inline constexpr char kNoRecipients[] = "554 No valid recipients\r\n";
// The message could not be put on disk whole; nothing of it was kept.
inline constexpr char kNotStored[] = "451 Message not stored - local error\r\n";
inline constexpr char kBadAddress[] = "501 <%.100s>... Bad address syntax\r\n";
inline constexpr char kNulInCommand[] = "501 NUL character in command\r\n";
inline constexpr char kTooManyRecipients[] = "452 Too many recipients\r\n";
inline constexpr char kDataLineTooLong[] = "552 Line too long - message not stored\r\n";
inline constexpr char kHeaderTooLong[] = "552 Header too long - message not stored\r\n";
inline constexpr char kLineTooLong[] = "500 Line too long\r\n";
inline constexpr char kTooBusy[] = "421 %.100s QELTA SMTP Server too busy - try again later\r\n";

// Extensions: EHLO (RFC 5321), STARTTLS (RFC 3207), AUTH (RFC 4954).
inline constexpr char kEhloFirst[] = "250-%.100s QELTA SMTP Server - Hello %.100s, pleased to meet you\r\n";
inline constexpr char kEhloLine[] = "250-%s\r\n";
inline constexpr char kEhloLast[] = "250 %s\r\n";
inline constexpr char kExtPipelining[] = "PIPELINING";
inline constexpr char kExt8BitMime[] = "8BITMIME";
inline constexpr char kExtStartTls[] = "STARTTLS";
inline constexpr char kExtAuth[] = "AUTH PLAIN LOGIN";
inline constexpr char kReadyForTls[] = "220 Ready to start TLS\r\n";
inline constexpr char kTlsUnavailable[] = "454 TLS not available due to temporary reason\r\n";
inline constexpr char kTlsAlreadyActive[] = "503 5.5.1 TLS already active\r\n";
inline constexpr char kTlsRequired[] = "530 5.7.0 Must issue a STARTTLS command first\r\n";
inline constexpr char kAuthUnavailable[] = "502 5.5.1 AUTH not available\r\n";
inline constexpr char kAuthNeedsTls[] = "538 5.7.11 Encryption required for requested authentication mechanism\r\n";
inline constexpr char kAuthAlready[] = "503 5.5.1 Already authenticated\r\n";
inline constexpr char kAuthInTransaction[] = "503 5.5.1 AUTH not permitted during a mail transaction\r\n";
inline constexpr char kAuthMechanism[] = "504 5.5.4 Unrecognized authentication type\r\n";
inline constexpr char kAuthChallenge[] = "334 %s\r\n";
inline constexpr char kAuthUsername[] = "VXNlcm5hbWU6";  // "Username:"
inline constexpr char kAuthPassword[] = "UGFzc3dvcmQ6";  // "Password:"
inline constexpr char kAuthCancelled[] = "501 5.0.0 Authentication cancelled\r\n";
inline constexpr char kAuthBadBase64[] = "501 5.5.2 Cannot decode response\r\n";
inline constexpr char kAuthOk[] = "235 2.7.0 Authentication successful\r\n";
inline constexpr char kAuthFailed[] = "535 5.7.8 Authentication credentials invalid\r\n";

// Log texts.
inline constexpr char kLogHelo[] = "HELO %.100s Entered\n";
inline constexpr char kLogRefusing[] = "Refusing connection for \"%.100s\"!\n";
inline constexpr char kLogMailAlready[] = "MAIL Already Sent\n";
inline constexpr char kLogNeedMailRcpt[] = "Need MAIL before RCPT\n";
inline constexpr char kLogNeedMailData[] = "Need MAIL before DATA\n";
inline constexpr char kLogNeedRcptData[] = "Need RCPT before DATA\n";
inline constexpr char kLogRset[] = "RSET entered\n";
inline constexpr char kLogNoop[] = "NOOP entered\n";
inline constexpr char kLogQuit[] = "QUIT entered\n";
inline constexpr char kLogUnrecognised[] = "Unrecognised Command %.200s Entered\n";
inline constexpr char kLogMailNoBrackets[] = "MAIL FROM: didn't have <>\n";
inline constexpr char kLogRcptNoBrackets[] = "RCPT TO: didn't have <>\n";
inline constexpr char kLogMail[] = "MAIL Entered\n";
inline constexpr char kLogQueueFile[] = "Queue File %.500s \n";
inline constexpr char kLogCantOpen[] = "Cant open Queue file\n";
inline constexpr char kLogRelay1[] = "Attempted relay (1) from %.100s to %.100s\n";
inline constexpr char kLogNotLocal[] = "User %.100s attempting to send to non-local user %.100s - rejected\n";
inline constexpr char kLogRelay2[] = "Attempted relay (2) from %.100s to %.100s\n";
inline constexpr char kLogRcpt[] = "RCPT Entered\n";
inline constexpr char kLogLocalRoute[] = "Local Route to \"%.100s\"\n";
inline constexpr char kLogRemoteRoute[] = "Remote Route to \"%.100s\"\n";
inline constexpr char kLogData[] = "DATA Entered\n";
inline constexpr char kLogPriority[] = "Priority Message Detected\n";
inline constexpr char kLogNoRemote[] = "No remote Recipients - Removing queue file\n";
inline constexpr char kLogKilling[] = "Killing Incomplete File\n";
inline constexpr char kLogTriggering[] = "Priority Message Received - Triggering Connection\n";
inline constexpr char kLogAbort[] = "Abort\n";
inline constexpr char kLogMultipleMappings[] = "Multiple mappings from %.100s - can't resolve uniquely\n";
inline constexpr char kLogUniqueMapping[] = "Uniquely resolve mapping %.100s to %.100s\n";
inline constexpr char kLogEmptyRecipient[] = "RCPT TO: without an address\n";
inline constexpr char kLogNoRecipients[] = "DATA without an accepted RCPT\n";
inline constexpr char kLogNotStored[] = "Message not stored - %.100s\n";
inline constexpr char kLogBadAddress[] = "Bad address \"%.100s\" refused\n";
inline constexpr char kLogNulInCommand[] = "Command with a NUL character refused\n";
inline constexpr char kLogTooManyRecipients[] = "More than %u recipients - refused\n";
inline constexpr char kLogDataLineTooLong[] = "Message line of %llu characters - message refused\n";
inline constexpr char kLogHeaderTooLong[] = "Header field of more than 1 MB unfolded - message refused\n";
inline constexpr char kLogOutside[] = "Caller %.100s is outside the local networks\n";
inline constexpr char kLogEhlo[] = "EHLO %.100s Entered\n";
inline constexpr char kLogStartTls[] = "STARTTLS - TLS started\n";
inline constexpr char kLogStartTlsFailed[] = "STARTTLS - TLS negotiation failed\n";
inline constexpr char kLogTlsRequired[] = "MAIL before STARTTLS refused\n";
inline constexpr char kLogAuthOk[] = "AUTH %.20s - user %.100s logged on\n";
inline constexpr char kLogAuthFailed[] = "AUTH %.20s - logon failed for user %.100s\n";
inline constexpr char kLogAuthRefused[] = "AUTH refused - %.100s\n";
inline constexpr char kLogBadNetwork[] = "LocalNetworks entry \"%.100s\" is not an address/prefix - ignored\n";

// Mail log lines (tag: the sender's local part).
inline constexpr char kMailLogLocal[] = "Sent Mail to QELTA for Local:<%.100s> (%.100s)\r\n";
inline constexpr char kMailLogRemote[] = "Sent Mail to QELTA for Remote:<%.100s> (%.100s)\r\n";

// Queue file lines.
inline constexpr char kReceived[] = "Received: by %.100s (QELTA) with SMTP; %.100s\r\n";
inline constexpr char kMessageIdLine[] = "Message-Id: %.200s\r\n";
inline constexpr char kMessageId[] = "<QELTA%.10s.%04d%02d%02d%02d%02d%02d.%03d.%x.%x.%08x@%.100s>";
inline constexpr char kFirstHeaderLine[] = "%.100s: %.1000s\r\n";
inline constexpr char kNextHeaderLine[] = "%.100s%.1000s\r\n";
inline constexpr char kSignatureLine[] = "%.9000s\r\n";

// The size refusal sent to the sender instead of queueing the message.
inline constexpr char kSizeErrorSubject[] = "QELTA Message Size Error";
inline constexpr char kSizeErrorText[] =
    "The attached message was too large to send.\n"
    "Contact your administrator to change your message size restrictions\n";
inline constexpr char kSizeErrorFrom[] = "Mailer_Daemon";

// Outbound monitor copy.
inline constexpr char kMonitorSender[] = "QELTA_Monitor";
inline constexpr char kMonitorSubject[] = "{Mon-Outgoing-%.70s} %.100s";

inline constexpr char kNoSubject[] = "<No Subject>";
inline constexpr char kMailerDaemonName[] = "Mailer_Daemon";

// Version text in the Message-Id (string-table entry).
inline constexpr unsigned kVersionStringId = 270;

}  // namespace qelta::smtp
