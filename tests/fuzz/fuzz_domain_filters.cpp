// fuzz_domain_filters - a connection's domain filters and the envelope
// recipient lines they judge, from arbitrary bytes.
//
// Lines before the first empty one are filters, the rest envelope lines;
// the same lines are also written as a queue file and checked whole.
// Checks that an empty filter list refuses no recipient that has a domain
// and that "*" allows, "!*" refuses, every such recipient.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "clients/DomainFilters.h"
#include "housekeeping/TextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const struct Scratch {
        std::string path = "/tmp/fuzz_domain_filters." + std::to_string(getpid()) + ".TMP";
        ~Scratch() { unlink(path.c_str()); }
    } scratch;
    if (size > 65536) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = qelta::hk::SplitLines(bytes);
    std::vector<std::string> filters, recipients;
    bool inFilters = true;
    for (const std::string& l : lines) {
        if (inFilters && l.empty()) {
            inFilters = false;
            continue;
        }
        (inFilters ? filters : recipients).push_back(l);
    }
    for (const std::string& r : recipients) {
        std::string domain;
        const bool hasDomain = qelta::RecipientDomain(r, domain);
        const bool allowed = qelta::IsAllowedRecipient(r, filters);
        if (hasDomain && filters.empty() && !allowed) std::abort();
        if (hasDomain && (!qelta::IsAllowedRecipient(r, {"*"}) || qelta::IsAllowedRecipient(r, {"!*"})))
            std::abort();
    }
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    bool refused = false;
    qelta::CheckDomainFilters(scratch.path, filters, refused);
    return 0;
}
