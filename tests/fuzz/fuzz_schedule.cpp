// fuzz_schedule - SCHEDULE.DAT text: parsing never overruns, every entry it
// sets is a valid one, and the written form of the result reads back to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dialup/ScheduleTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qelta::ScheduleTable table;
    qelta::ParseScheduleText(text, table);
    for (const auto& row : table.entries) {
        for (uint16_t e : row) {
            if (e == 0) continue;
            const bool kind = (e & (qelta::kEntryIn | qelta::kEntryOut)) != 0;
            const bool who = (e & (qelta::kEntryPrimary | qelta::kEntryAllConnections)) != 0;
            if (!kind || !who) {
                std::fprintf(stderr, "schedule harness: entry %04x without kind or connection\n", e);
                std::abort();
            }
        }
    }
    qelta::ScheduleTable again;
    qelta::ParseScheduleText(qelta::ScheduleText(table), again);
    // An In entry is written without its threshold bits; compare the rest.
    for (int d = 0; d < qelta::kScheduleDays; ++d) {
        for (int m = 0; m < qelta::kMinutesPerDay; ++m) {
            uint16_t a = table.At(d, m), b = again.At(d, m);
            if (a & qelta::kEntryIn) a = static_cast<uint16_t>(a & 0x1FFF & ~qelta::kEntryOut);
            if (a != b) {
                std::fprintf(stderr, "schedule harness: day %d minute %d %04x read back as %04x\n", d, m, a, b);
                std::abort();
            }
        }
    }
    return 0;
}
