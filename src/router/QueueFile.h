// QueueFile - the two layouts of message files and the check that tells
// them apart.
//
// Local: 4-byte little-endian message number, then the message text.
// Remote: an optional forward line "*target\r\n" (SMTP forwarding files),
// a 100-byte NUL-padded sender field (at most 99 characters, so its last
// byte is NUL), "*RCPT TO:<...>" lines, one line beginning "!", then the
// message text. Message text: header lines, an empty line, the body, CR LF
// line ends, each line cut to 9000 characters.
//
// The layout is decided from the envelope's shape rather than from one
// byte: byte 99 of a Local file belongs to its message, and byte 99 of a
// forwarding file belongs to its sender, so neither can mistake one layout
// for the other. A message text without NUL bytes is never taken for an
// envelope; the writers here never emit a NUL into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class CFile;

enum class QueueFileType { Local, Remote };

inline constexpr size_t kSenderFieldSize = 100;
inline constexpr size_t kSenderMax = kSenderFieldSize - 1;
inline constexpr size_t kForwardTargetMax = 200;
inline constexpr size_t kMessageLineMax = 9000;
inline constexpr size_t kLocalTextOffset = 4;
inline constexpr size_t kRouterRecipientMax = 100;
inline constexpr size_t kSmtpRecipientMax = 1000;

// Readers that state a type, named in the mismatch log texts.
inline constexpr char kReaderSetSubject[] = "SetSubject";
inline constexpr char kReaderAppendFile[] = "AppendFile";
inline constexpr char kReaderRemoteAppendFile[] = "RemoteAppendFile";
inline constexpr char kReaderListServerMessage[] = "ListServerMessage";
inline constexpr char kReaderProcessListMessage[] = "ProcessListMessage";
inline constexpr char kReaderProcessModeratedMessage[] = "ProcessModeratedMessage";

struct QueueFileLayout {
    QueueFileType type = QueueFileType::Local;
    uint64_t textOffset = 0;      // first byte of the message text (<= size)
    bool mismatch = false;        // the stated type was wrong
    bool forwardLine = false;     // a Remote file that starts with a forward line
    uint64_t senderOffset = 0;    // Remote: where the 100-byte sender field starts
};

// The layout of a whole file's bytes, for a reader that states `stated`.
// A file shorter than 100 bytes keeps the stated type.
QueueFileLayout LocateMessageText(std::string_view data, QueueFileType stated);

// The envelope of a Remote file, for the senders that replay it.
struct QueueEnvelope {
    bool forwardLine = false;
    std::string forwardTarget;          // the forward line without "*" and line end
    std::string sender;                 // the sender field up to its first NUL
    std::vector<std::string> commands;  // each "*" line without "*" and line end
    bool dataLine = false;
    std::string dataCommand;            // the "!" line without "!" and line end
    uint64_t textOffset = 0;
};

// The envelope of a file's bytes; false when they are not a Remote file.
bool ParseQueueEnvelope(std::string_view data, QueueEnvelope& out);
// The same for an open file (its position is left at the message text).
bool ReadQueueEnvelope(CFile& file, QueueEnvelope& out);

// Positions an open file at its message text and returns the type found;
// a wrong stated type is logged at level -1 with the reader's name
// ("Bad Remote FileType in <reader>" / "Bad Local FileType in <reader>").
QueueFileType SkipToMessageText(CFile& file, QueueFileType stated, const char* readerName);

// The sender field of a Remote file (up to its first NUL); "" for a Local file.
std::string ReadQueueSender(CFile& file);

// Local files: the message number (0 when the file is too short).
uint32_t ReadMessageNumber(CFile& file);
bool WriteMessageNumber(CFile& file, uint32_t number);

// Remote envelope pieces, written at the current position.
bool WriteForwardLine(CFile& file, std::string_view target);      // "*%.200s\r\n"
bool WriteSenderField(CFile& file, std::string_view sender);      // 100 bytes, NUL-padded
// Rewrites the whole 100-byte sender field in place at fieldOffset (0 for
// the SMTP server's files) and restores the position.
bool RewriteSenderField(CFile& file, std::string_view sender, uint64_t fieldOffset = 0);
bool WriteRouterRecipientLine(CFile& file, std::string_view address);  // "*RCPT TO:<%.100s>\r\n"
bool WriteSmtpRecipientLine(CFile& file, std::string_view address);    // "*RCPT TO:<%.1000s>\r\n"
bool WriteRouterDataLine(CFile& file);                                 // "!DATA\n"
bool WriteSmtpDataLine(CFile& file, std::string_view dataCommand);     // "!%.9000s\r\n"

// One message line: cut at its first NUL and at 9000 characters, then CR LF.
bool WriteMessageLine(CFile& file, std::string_view line);

// The 100-byte sender field for `sender` (what WriteSenderField writes).
std::string SenderField(std::string_view sender);

}  // namespace qelta
