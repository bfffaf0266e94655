// fuzz_smtp_replies - the provider's SMTP replies as the SMTP client reads
// them: multi-line replies and the extensions of an EHLO reply.
//
// Lines end at LF. Checks that a reply read whole ends with its last line,
// that a reply past the caps stops there as a protocol error, that only a
// line with a code is judged by its class, and that every keyword found is
// one of its extension lines, upper case.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/EhloKeywords.h"
#include "clients/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    auto next = [&](std::string& line) {
        if (at >= all.size()) return false;
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        line.assign(all.substr(at, end - at));
        at = end + 1;
        return true;
    };
    for (;;) {
        qelta::SmtpReply reply;
        if (!qelta::ReadReply(next, reply)) break;
        if (reply.tooLong) {
            if (reply.kind != qelta::ReplyClass::Protocol || reply.lines.size() > qelta::kMaxReplyLines)
                std::abort();
            continue;
        }
        if (reply.lines.empty() || reply.lines.back() != reply.text) std::abort();
        const bool coded = qelta::HasReplyCode(reply.text);
        if (coded != (reply.kind != qelta::ReplyClass::Protocol)) std::abort();
        if (coded && (reply.text[0] < '2' || reply.text[0] > '5')) std::abort();
        const auto keywords = qelta::EhloKeywords(reply);
        if (keywords.size() + 1 != reply.lines.size()) std::abort();
        for (const std::string& k : keywords)
            for (char c : k)
                if (c >= 'a' && c <= 'z') std::abort();
        qelta::EhloOffers(keywords, "STARTTLS");
        qelta::EhloOffersAuth(keywords, "PLAIN");
        qelta::EhloOffersAuth(keywords, "LOGIN");
    }
    return 0;
}
