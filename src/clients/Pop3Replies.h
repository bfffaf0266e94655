// Pop3Replies - reading the provider's POP3 replies and listing lines,
// apart from the socket so each rule can be tested (and fuzzed) alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

// Most messages a STAT count may make room for; a larger count is listed
// with LIST instead, which only makes entries for lines actually sent.
inline constexpr uint64_t kMaxStatEntries = 100000;
// Most table entries a listing may make; the rest wait for a later session.
inline constexpr size_t kMaxTableEntries = 200000;

// A reply beginning with "-" is a refusal.
inline bool IsErrorReply(std::string_view reply) { return !reply.empty() && reply[0] == '-'; }

// What a status reply says. Only "+OK" (any case, alone or followed by
// white space) accepts; anything else where a status reply is due means the
// provider is out of step with the commands (a message text that ran on,
// say), and nothing it says after that can be trusted.
enum class StatusKind { Ok, Refused, OutOfStep };
StatusKind ClassifyStatus(std::string_view reply);

// Most bytes a status line, or one line of a listing or header, may hold.
inline constexpr size_t kMaxReplyLine = 64 * 1024;
// Message lines are read and written in pieces of at most this many bytes,
// so a line of any length is stored whole.
inline constexpr size_t kMessagePiece = 64 * 1024;

// What one multi-line reply may hold; more is a protocol error.
struct ReplyCap {
    uint64_t lines;
    uint64_t bytes;
};
inline constexpr ReplyCap kListingCap{1000000, 64ull << 20};   // LIST, UIDL
inline constexpr ReplyCap kHeaderCap{50000, 4ull << 20};       // TOP
inline constexpr ReplyCap kEnvCap{100, 64ull << 10};           // *ENV
// A RETR may run past the size LIST gave (line ends counted differently)
// but not far: twice the listed size and this much more. Without a listed
// size, the hard limit.
inline constexpr uint64_t kRetrSlack = 64ull << 10;
inline constexpr uint64_t kMaxUnlistedMessage = 1ull << 30;
// The most bytes a RETR of a message listed with `size` may bring; `limit`
// is the rules' size limit in bytes (0: none), applied on top.
uint64_t RetrCap(bool listed, uint64_t size, uint64_t limit);
// What a TOP reply may hold: the header cap, or more for a message listed
// as large (its first body line may be long); only the header cap's worth
// of it is kept.
ReplyCap TopCap(bool listed, uint64_t size);

// Splits the provider's byte stream into lines, and a line longer than the
// piece size into pieces. A line ends at LF, CR LF or a CR alone.
class Pop3LineSplitter {
public:
    explicit Pop3LineSplitter(size_t pieceMax = kMessagePiece) : max_(pieceMax ? pieceMax : 1) {}
    // Takes bytes until one piece is ready (or the bytes run out); returns
    // how many it used.
    size_t Feed(std::string_view bytes);
    bool Ready() const { return ready_; }
    // The ready piece; whether it begins its line, whether it ends it.
    const std::string& Piece() const { return piece_; }
    bool First() const { return first_; }
    bool Ends() const { return ends_; }
    // Done with the ready piece.
    void Next();
    // The last line ended with a CR: a LF that follows belongs to it.
    bool AwaitingLf() const { return skipLf_; }
    void LfSeen() { skipLf_ = false; }

private:
    size_t max_;
    std::string piece_;
    bool ready_ = false;
    bool first_ = true;
    bool ends_ = false;
    bool skipLf_ = false;
};
// "-ERR " in any case: the provider does not know the command.
bool IsUnsupportedReply(std::string_view reply);
// The second word of a STAT reply as a number; false when there is none.
bool ParseStatCount(std::string_view reply, uint64_t& count);
// "<number> <word>" of a LIST or UIDL line. The number must be 1 or more
// (and fit 31 bits); the word is the rest up to white space.
bool ParseNumberedLine(std::string_view line, int32_t& number, std::string& word);
// A LIST line: number and size.
bool ParseListLine(std::string_view line, int32_t& number, uint32_t& size);
// "Status:" lines (any case) change as the server reads mail: left out of
// generated UIDLs.
bool IsStatusLine(std::string_view line);
// A CAPA line (RFC 2449) naming the capability: its first word, any case.
bool IsCapability(std::string_view line, std::string_view capability);
// A dot-stuffed line with its first dot removed; false for the end line ".".
bool Unstuff(std::string_view line, std::string_view& out);
// "%ld bytes", "%ld kB" or "%ld.%02d MB" for a size.
std::string SizeText(uint32_t size);
// A message-insert text ("%1!.20s!" ... "%4!d!") as a printf format, the
// inserts taken in the order they appear.
std::string InsertsToPrintf(std::string_view text);

}  // namespace qelta
