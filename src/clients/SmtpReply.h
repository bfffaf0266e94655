// SmtpReply - reading and judging the provider's SMTP replies.
//
// A reply is one or more lines; a line whose fourth character is "-" is
// followed by more of the same reply. Its class is its first digit:
// 2 and 3 go on, 4 is a refusal for now (the next run tries again), 5 a
// refusal for good. A line that does not begin with a code (a digit 2-5,
// two more digits, then a space, "-" or nothing) is no reply at all: the
// provider is out of step, and what it did with the last command is not
// known. So is a reply of more lines or bytes than any real one holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

enum class ReplyClass { Positive, Temporary, Permanent, Protocol };

// Most lines and bytes (line ends not counted) one reply may hold.
inline constexpr size_t kMaxReplyLines = 512;
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

struct SmtpReply {
    std::string text;   // the last line, the one the reply is judged by
    ReplyClass kind = ReplyClass::Permanent;
    std::vector<std::string> lines;  // every line, the last one included (EHLO keywords)
    bool tooLong = false;            // cut at the caps above (kind Protocol)
};

bool HasReplyCode(std::string_view line);
ReplyClass ClassifyReply(std::string_view line);
bool IsContinuationLine(std::string_view line);

// Reads the lines of one reply from `next` (false: the connection failed).
// Past the caps it stops reading: the reply is then a protocol error.
bool ReadReply(const std::function<bool(std::string&)>& next, SmtpReply& reply);

}  // namespace qelta
