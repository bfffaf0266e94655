// fuzz_pop3_replies - the provider's POP3 replies and listing lines, and
// the reader that splits what the provider sends into lines and pieces.
//
// Each input line goes through every reply reader of the POP3 client;
// numbers it accepts are in range and words hold no white space, and only
// "+OK" accepts. The whole input, fed in chunks of a size taken from its
// first byte, comes out of the line reader as pieces no longer than the
// piece size that join up to the input with each line end as one LF.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/Pop3Replies.h"

namespace {

void SplitterCheck(std::string_view all) {
    if (all.empty()) return;
    const size_t pieceMax = 1 + static_cast<uint8_t>(all[0]) % 40;
    const size_t chunk = 1 + static_cast<uint8_t>(all[0]) / 40;
    std::string want;   // every line end as one LF
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i] == '\r') {
            want += '\n';
            if (i + 1 < all.size() && all[i + 1] == '\n') ++i;
        } else {
            want += all[i];
        }
    }
    qelta::Pop3LineSplitter splitter(pieceMax);
    std::string got;
    bool lineStart = true;
    for (size_t at = 1; at < all.size();) {
        const std::string_view bytes = all.substr(at, std::min(chunk, all.size() - at));
        const size_t used = splitter.Feed(bytes);
        if (used > bytes.size()) std::abort();
        at += used;
        if (!splitter.Ready()) {
            if (used != bytes.size()) std::abort();
            continue;
        }
        if (splitter.Piece().size() > pieceMax || splitter.First() != lineStart) std::abort();
        if (!splitter.Ends() && splitter.Piece().size() != pieceMax) std::abort();
        got += splitter.Piece();
        if (splitter.Ends()) got += '\n';
        lineStart = splitter.Ends();
        splitter.Next();
    }
    // What is left unsplit is the start of an unfinished line.
    if (got.size() > want.size() || want.compare(0, got.size(), got) != 0) std::abort();
    if (want.size() - got.size() >= pieceMax + 1) std::abort();
    const uint64_t size = static_cast<uint8_t>(all[0]) * 1000ull;
    if (qelta::RetrCap(true, size, 0) < size || qelta::RetrCap(false, size, 0) != qelta::kMaxUnlistedMessage)
        std::abort();
    if (qelta::TopCap(true, size).bytes < qelta::kHeaderCap.bytes ||
        qelta::TopCap(false, size).bytes != qelta::kHeaderCap.bytes)
        std::abort();
}

}  // namespace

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
        const qelta::StatusKind kind = qelta::ClassifyStatus(line);
        if (kind == qelta::StatusKind::Ok &&
            (line.size() < 3 || line[0] != '+' || (line.size() > 3 && line[3] != ' ' && line[3] != '\t')))
            std::abort();
        if ((kind == qelta::StatusKind::Refused) != qelta::IsErrorReply(line)) std::abort();
        qelta::IsStatusLine(line);
        if (qelta::IsCapability(line, "STLS") && (line.size() < 4 || (line.size() > 4 && line[4] != ' ')))
            std::abort();
    }
    SplitterCheck(all);
    return 0;
}
