// SmtpReply - multi-line replies and their classes.
#include "clients/SmtpReply.h"

namespace qelta {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool HasReplyCode(std::string_view line) {
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

ReplyClass ClassifyReply(std::string_view line) {
    if (!HasReplyCode(line)) return ReplyClass::Protocol;
    switch (line.front()) {
        case '2':
        case '3':
            return ReplyClass::Positive;
        case '4':
            return ReplyClass::Temporary;
        default:
            return ReplyClass::Permanent;
    }
}

bool IsContinuationLine(std::string_view line) { return HasReplyCode(line) && line.size() > 3 && line[3] == '-'; }

bool ReadReply(const std::function<bool(std::string&)>& next, SmtpReply& reply) {
    std::string line;
    size_t bytes = 0;
    reply.lines.clear();
    reply.tooLong = false;
    do {
        if (!next(line)) return false;
        bytes += line.size();
        if (reply.lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes) {
            reply.tooLong = true;
            reply.text = line.substr(0, 100);
            reply.kind = ReplyClass::Protocol;
            return true;
        }
        reply.lines.push_back(line);
    } while (IsContinuationLine(line));
    reply.text = line;
    reply.kind = ClassifyReply(line);
    return true;
}

}  // namespace qelta
