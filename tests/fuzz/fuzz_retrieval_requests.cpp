// fuzz_retrieval_requests - lines of the retrieval request file, whose
// words come from users' replies to "Retrieve Query" notices.
//
// A line with a space gives a requester without spaces and a UIDL, each
// within 100 characters; a line without one is refused.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clients/RetrievalRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        qelta::RetrievalRequest r;
        const bool ok = qelta::ParseRetrievalLine(line, r);
        if (ok != (line.substr(0, 1000).find(' ') != std::string_view::npos)) std::abort();
        if (!ok) continue;
        if (r.requester.find(' ') != std::string::npos) std::abort();
        if (r.requester.size() > 100 || r.uidl.size() > 100) std::abort();
    }
    return 0;
}
