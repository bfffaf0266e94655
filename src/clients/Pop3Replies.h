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
