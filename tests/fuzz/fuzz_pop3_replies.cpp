// fuzz_pop3_replies - the provider's POP3 replies and listing lines.
//
// Each input line goes through every reply reader of the POP3 client;
// numbers it accepts are in range and words hold no white space.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/Pop3Replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        uint64_t count = 0;
        qelta::ParseStatCount(line, count);
        int32_t number = 0;
        uint32_t listed = 0;
        std::string word;
        if (qelta::ParseNumberedLine(line, number, word)) {
            if (number < 1 || word.empty()) std::abort();
            if (word.find_first_of(" \t") != std::string::npos) std::abort();
        }
        if (qelta::ParseListLine(line, number, listed) && number < 1) std::abort();
        std::string_view text;
        if (qelta::Unstuff(line, text) && text.size() + 1 < line.size()) std::abort();
        qelta::IsUnsupportedReply(line);
        qelta::IsStatusLine(line);
        if (qelta::IsCapability(line, "STLS") && (line.size() < 4 || (line.size() > 4 && line[4] != ' ')))
            std::abort();
    }
    return 0;
}
