// SmtpReply - reading and judging the provider's SMTP replies.
//
// A reply is one or more lines; a line whose fourth character is "-" is
// followed by more of the same reply. Its class is its first digit:
// 2 and 3 go on, 4 is a refusal for now (the next run tries again), 5 (and
// anything unreadable) a refusal for good.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

enum class ReplyClass { Positive, Temporary, Permanent };

struct SmtpReply {
    std::string text;   // the last line, the one the reply is judged by
    ReplyClass kind = ReplyClass::Permanent;
    std::vector<std::string> lines;  // every line, the last one included (EHLO keywords)
};

ReplyClass ClassifyReply(std::string_view line);
bool IsContinuationLine(std::string_view line);

// Reads the lines of one reply from `next` (false: the connection failed).
bool ReadReply(const std::function<bool(std::string&)>& next, SmtpReply& reply);

}  // namespace qelta
