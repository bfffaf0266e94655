// SmtpReply - multi-line replies and their classes.
#include "clients/SmtpReply.h"

namespace qelta {

ReplyClass ClassifyReply(std::string_view line) {
    if (line.empty()) return ReplyClass::Permanent;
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

bool IsContinuationLine(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

bool ReadReply(const std::function<bool(std::string&)>& next, SmtpReply& reply) {
    std::string line;
    reply.lines.clear();
    do {
        if (!next(line)) return false;
        reply.lines.push_back(line);
    } while (IsContinuationLine(line));
    reply.text = line;
    reply.kind = ClassifyReply(line);
    return true;
}

}  // namespace qelta
