// ForwardingTexts - every fixed text of SMTP forwarding: log formats, report
// texts and MAIL.LOG words, byte for byte, in one table.
#pragma once

#include <cstdint>

namespace qelta::forwarding_text {

// The table.
inline constexpr char kTableFile[] = "SMTPFWD.DAT";
inline constexpr char kFormatError[] = "SMTPFWD.DAT Format Error - Line %d\n";       // 0
inline constexpr char kRule[] = "SMTP Fwd: %.100s -> %.100s as %.100s\n";            // 3
inline constexpr char kLoopRefused[] =
    "SMTPFWD.DAT Line %d refused - %.100s would forward to %.100s, an address of this "
    "server, and loop back here\n";                                                   // -1
inline constexpr char kMatched[] = "SMTP Fwd: Matched %.100s\n";                      // 2
inline constexpr char kCreateFile[] = "CreateForwardingQueueFile - %.100s\n";         // 3
inline constexpr char kSendTo[] = "SMTP Fwd: %.100s - send to %.100s as %.100s\n";   // 2

// The step.
inline constexpr char kForwardingFile[] = "SMTP Forwarding file - %.100s\n";          // 3
inline constexpr char kResetDelayed[] = "SMTP Forwarding - Reset delayed files\n";    // 1
inline constexpr char kMoved[] = "Move %.100s to %.100s\n";                           // 3
inline constexpr char kMoveFailed[] = "Failed to Move %.100s to %.100s\n";           // -1
inline constexpr char kThreadFailed[] = "Failed to start SMTP forwarding thread\n";  // -1

// The thread.
inline constexpr char kBadFile[] = "Smtp Forward - Bad File %.500s [Code:%d]- Skipping\n";  // -1
inline constexpr char kProcessing[] = "Smtp Forward - Processing File %.500s\n";    // 3
inline constexpr char kNoSocket[] = "Smtp Forward not started - Couldn't create socket - %.100s\n";
inline constexpr char kNoBind[] = "Smtp Forward not started - Couldn't Bind Socket - %.100s\n";
inline constexpr char kNoConnect[] =
    "Smtp Forward not started - Couldn't connect to server \"%.100s\"- %.100s\n";   // 0
inline constexpr char kTrying[] = "Smtp Forward - trying \"%.100s:%d\"\n";           // 3
inline constexpr char kRemoving[] = "SMTP Fwd: Removing %.100s\n";                    // 1
inline constexpr char kRenaming[] = "SMTP FWD: Renaming %.100s to %.100s\n";          // 1
inline constexpr char kServerClosed[] = "Smtp Forward - Server closed unexpectedly\n";   // 0
inline constexpr char kReceivedError[] = "Smtp Forward - Received Error - %.500s\n";     // 0
inline constexpr char kClosingOnError[] = "Smtp Forward, Closing down due to error\n";   // 0
inline constexpr char kTemporary[] =
    "Smtp Forward - Temporary Error - %.500s held for retry - %.300s\n";   // 0
inline constexpr char kSendHelo[] = "Smtp Forward - Send HELO \"%.100s\"\n";           // 3
inline constexpr char kSendEhlo[] = "Smtp Forward - Send EHLO \"%.100s\"\n";           // 3
inline constexpr char kSendStartTls[] = "Smtp Forward - Send STARTTLS\n";              // 3
inline constexpr char kSendMail[] = "Smtp Forward - Send MAIL %.500s\n";               // 3
inline constexpr char kSendRcpt[] = "Smtp Forward - Send RCPT %.500s\n";               // 3
inline constexpr char kSendData[] = "Smtp Forward - Send DATA\n";                      // 3
inline constexpr char kSendQuit[] = "Smtp Forward - Send QUIT\n";                      // 2
inline constexpr char kSocketError[] = "Socket Error %.100s whilst QELTA sending to";  // 0
inline constexpr char kNoDotReply[] =
    "Smtp Forward - No reply to end of message - %.500s kept and may be sent twice\n";  // 0
inline constexpr char kEnded[] = "Ended Smtp Forwarding Thread\n";                     // 1
inline constexpr char kDisposeFailed[] = "Smtp Forward - Couldn't remove sent file %.500s - %.100s\n";

// Why a connection could not be used (the error part of kNoConnect).
inline constexpr char kNoStartTls[] = "STARTTLS is required by the rule but the host does not offer it";
inline constexpr char kStartTlsRefused[] = "STARTTLS refused: %.200s";
inline constexpr char kTlsFailed[] = "TLS failed: %.300s";
inline constexpr char kNullMx[] = "the domain %.100s accepts no mail (null MX)";
inline constexpr char kNoMailHost[] = "no mail host found for %.100s";

// Reports.
inline constexpr uint32_t kAlertSubject = 251;
inline constexpr uint32_t kAlertBadFile = 253;
inline constexpr uint32_t kAlertNoSocket = 254;
inline constexpr uint32_t kAlertNoBind = 255;
inline constexpr uint32_t kAlertNoQueueFile = 277;
inline constexpr uint32_t kReportSubject = 23;     // "QELTA SMTP Forwarding Error"
inline constexpr uint32_t kGaveUpText = 22;        // unreachable for three days
inline constexpr uint32_t kRetryingText = 24;      // unreachable, will retry
inline constexpr char kErrorReplyText[] =
    "Smtp Forwarder received an error message from the onward host:\"%.100s\",\nError:%.100s\n"
    "File %.100s archived as AQxxxx.TMP\nLast command sent: \"%.100s\"\n\n"
    "Message text is copied below:\n";
inline constexpr char kReportSender[] = "Mailer_Daemon";
inline constexpr char kReceiptSubject[] = "Transmission Receipt";
inline constexpr char kReceiptText[] = "The following message has been forwarded onwards";

// Last commands named in reports.
inline constexpr char kLastMessageData[] = "<message data>\r\n";
inline constexpr char kLastTerminator[] = ".    <msg terminator>\r\n";

// Commands.
inline constexpr char kHeloCommand[] = "HELO %.100s\r\n";
inline constexpr char kEhloCommand[] = "EHLO %.100s\r\n";
inline constexpr char kStartTlsCommand[] = "STARTTLS\r\n";
inline constexpr char kMailCommand[] = "MAIL FROM: <%.300s>\r\n";
inline constexpr char kEnvelopeCommand[] = "%.300s\r\n";
inline constexpr char kDataCommand[] = "DATA\r\n";
inline constexpr char kEndOfMessage[] = ".\r\n";
inline constexpr char kQuitCommand[] = "QUIT\r\n";

// MAIL.LOG and the summary log.
inline constexpr char kMailLogLine[] = "%.100s <%.100s> (%.100s)\r\n";
inline constexpr char kForwardedTo[] = "QELTA forwarded mail to";
inline constexpr char kNotForwardedTo[] = "QELTA could not forward mail to";
inline constexpr char kNoSubject[] = "<No Subject>";
inline constexpr int kSummaryForwarded = 8;
inline constexpr char kSummaryName[] = "QELTA";

}  // namespace qelta::forwarding_text
