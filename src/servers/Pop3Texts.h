// Pop3Texts - the POP3 server's replies and log texts, in one place.
//
// Replies are sent byte for byte; log texts go to the session log form
// ("POP3 - n: text"). Kept together so they can be read and checked at once.
#pragma once

namespace qelta::pop3 {

// Replies.
inline constexpr char kGreeting[] = "+OK QELTA Server Ready %.100s\r\n";
inline constexpr char kClosing[] = "+OK QELTA Server Closing Connection\r\n";
// A POP3 client goes by the leading +OK or -ERR; in a refusal like this the words after it are for
// people, so only the indicator and the closing CR LF are fixed by the protocol.
inline constexpr char kApopRequired[] = "-ERR APOP authentication required\r\n";
inline constexpr char kUnknownUser[] = "-ERR Unknown user\r\n";
inline constexpr char kMailboxLocked[] = "-ERR Mailbox Locked\r\n";
inline constexpr char kLineTooLong[] = "-ERR Line too long\r\n";
inline constexpr char kTooBusy[] = "-ERR QELTA Server too busy - try again later\r\n";
inline constexpr char kUserAccepted[] = "+OK User Accepted, PASSword required\r\n";
inline constexpr char kInvalidLogon[] = "-ERR Invalid Logon\r\n";
inline constexpr char kIncorrectPassword[] = "-ERR Incorrect Password\r\n";
// Takes the name, the count as int and the total as long long, in that order. The precision cuts a
// name at 100 bytes, so the longest result is 163 characters and needs a 164-byte buffer with its
// NUL.
inline constexpr char kLoggedIn[] = "+OK %.100s has %d message(s) (%lld octets)\r\n";
inline constexpr char kUnrecognised[] = "-ERR Unrecognised command\r\n";
// Clients parse this line: count, one space, total size. Two messages of 100 and 220 octets give
// "+OK 2 320".
inline constexpr char kStat[] = "+OK %d %lld\r\n";
// Opens a multi-line reply, so kEndOfMessage has to follow the entries, even when there are none.
inline constexpr char kListHeader[] = "+OK %d messages (%lld octets)\r\n";
// The size is a 32-bit unsigned here, while the totals are long long; the argument types must
// follow each format.
inline constexpr char kListEntry[] = "%d %u\r\n";
// Complete in itself: a closing dot line after it would be read as the reply to the next command.
inline constexpr char kListOne[] = "+OK %d %u\r\n";
inline constexpr char kUidlHeader[] = "+OK\r\n";
// Same shape as kListEntry, but the second number is the message's unique id, which clients
// compare between sessions to find what they already have.
inline constexpr char kUidlEntry[] = "%d %u\r\n";
inline constexpr char kUidlOne[] = "+OK %d %u\r\n";
inline constexpr char kMessageDeleted[] = "-ERR Message Deleted\r\n";
inline constexpr char kAlreadyDeleted[] = "-ERR Message Already Deleted\r\n";
inline constexpr char kInvalidLines[] = "-ERR Invalid Number Of Lines\r\n";
inline constexpr char kDeleted[] = "+OK message %d deleted\r\n";
inline constexpr char kNoop[] = "+OK\r\n";
inline constexpr char kReset[] = "+OK Maildrop has %d message(s) (%lld octets)\r\n";
inline constexpr char kBadParameter[] = "-ERR Bad Parameter\r\n";
inline constexpr char kInvalidNumber[] = "-ERR Invalid Message Number\r\n";
inline constexpr char kCorruptedFile[] = "-ERR Corrupted File!\r\n";
// First line of a multi-line reply; the message text and then kEndOfMessage come after it.
inline constexpr char kOctets[] = "+OK %u octets\r\n";
// Ends a multi-line reply only when it stands at the start of a line, so the text before it must
// have ended with CR LF. A text line that itself begins with "." needs a second dot, or the client
// stops reading there.
inline constexpr char kEndOfMessage[] = ".\r\n";
inline constexpr char kLineEnd[] = "\r\n";
// QUIT when some marked messages could not be removed (RFC 1939 section 6).
inline constexpr char kNotAllRemoved[] = "-ERR Some deleted messages not removed\r\n";
// Capabilities (RFC 2449) and the switch to TLS (RFC 2595).
inline constexpr char kCapaHeader[] = "+OK Capability list follows\r\n";
// The capability lines carry no +OK of their own: they stand between kCapaHeader and
// kEndOfMessage, one to a line.
inline constexpr char kCapaTop[] = "TOP\r\n";
inline constexpr char kCapaUidl[] = "UIDL\r\n";
inline constexpr char kCapaUser[] = "USER\r\n";
inline constexpr char kCapaStls[] = "STLS\r\n";
inline constexpr char kCapaImplementation[] = "IMPLEMENTATION QELTA\r\n";
// The last bytes sent in plain text: the client starts its handshake after this line end, so
// further plain output would break the negotiation.
inline constexpr char kBeginTls[] = "+OK Begin TLS negotiation\r\n";
inline constexpr char kTlsActive[] = "-ERR Command not permitted when TLS active\r\n";
inline constexpr char kTlsUnavailable[] = "-ERR TLS not available\r\n";
inline constexpr char kTlsRequired[] = "-ERR TLS required before login - use STLS\r\n";

// Log texts.
inline constexpr char kLogUnknownUser[] = "Unknown User\n";
// Log texts end in a bare LF, unlike the replies with their CR LF.
inline constexpr char kLogUserEntered[] = "User %.100s Entered\n";
inline constexpr char kLogMailboxLocked[] = "Mailbox Locked!\n";
inline constexpr char kLogBadDigest[] = "Incorrect APOP Digest\n";
inline constexpr char kLogDigestOk[] = "APOP Digest entered correctly\n";
inline constexpr char kLogQuitAuthUser[] = "QUIT entered in AUTH_USER state\n";
inline constexpr char kLogQuitAuthPass[] = "QUIT entered in AUTH_PASS state\n";
inline constexpr char kLogQuitTransaction[] = "QUIT entered in TRANSACTION state\n";
inline constexpr char kLogBadPassword[] = "Incorrect Password\n";
// Not among the given texts: refused unchecked while failed logons are delayed.
inline constexpr char kLogLogonDelayed[] = "Logon refused - failed logons delayed\n";
inline constexpr char kLogPasswordOk[] = "Password entered correctly\n";
inline constexpr char kLogStat[] = "STAT\n";
inline constexpr char kLogList[] = "LIST\n";
inline constexpr char kLogListOne[] = "LIST %d\n";
inline constexpr char kLogUidl[] = "UIDL\n";
inline constexpr char kLogUidlOne[] = "UIDL %d\n";
inline constexpr char kLogRetr[] = "RETR %d\n";
// The message number comes first, then the number of body lines asked for.
inline constexpr char kLogTop[] = "TOP %d - %d\n";
inline constexpr char kLogDele[] = "DELE %d\n";
inline constexpr char kLogNoop[] = "NOOP\n";
inline constexpr char kLogRset[] = "RSET\n";
// The precision bounds how much of a client's line reaches the log. A shorter text must still end
// in a NUL, since only that or the 500th byte stops the read.
inline constexpr char kLogUnrecognised[] = "Unrecognised command %.500s\n";
inline constexpr char kLogReceipt[] = "Sending delivery receipt to %.100s\n";
inline constexpr char kLogAbort[] = "Abort\n";
inline constexpr char kLogCapa[] = "CAPA\n";
inline constexpr char kLogTlsStarted[] = "STLS - TLS started\n";
inline constexpr char kLogTlsFailed[] = "STLS - TLS negotiation failed\n";
inline constexpr char kLogTlsRequired[] = "Login before STLS refused\n";

// Delivery receipt.
inline constexpr char kReceiptSubject[] = "Delivery Receipt";
// Mail text rather than a log line, hence CR LF; the name is cut at 100 bytes.
inline constexpr char kReceiptText[] = "The following message has been delivered to \r\n%.100s\r\n";

// What a masked argument shows in the trace.
inline constexpr char kTraceMask[] = "****";

}  // namespace qelta::pop3
