// fuzz_uidl_store - the UIDL store's bytes, as a damaged or foreign file
// may hold them.
//
// Parsing never allocates beyond what the bytes can hold and never reads
// past them; whatever parses is written again as version 1 and reads back
// to the same ids and times.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "clients/UidlStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<qelta::UidlEntry> entries;
    int32_t bad = 0;
    if (!qelta::ParseUidlStore(bytes, 42, entries, bad)) return 0;
    if (entries.size() > size) std::abort();
    const std::string again = qelta::SerializeUidlStore(entries);
    std::vector<qelta::UidlEntry> back;
    if (!qelta::ParseUidlStore(again, 42, back, bad) || back.size() != entries.size()) std::abort();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].uidl != entries[i].uidl || back[i].firstTime != entries[i].firstTime ||
            back[i].lastTime != entries[i].lastTime)
            std::abort();
    }
    return 0;
}
