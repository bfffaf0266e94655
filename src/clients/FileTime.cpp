// FileTime - local-time file times and their day arithmetic.
#include "clients/FileTime.h"

#include "platform/Clock.h"

namespace qelta {
namespace {

// Milliseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaMs = 11644473600000LL;
constexpr int64_t kUnitsPerMs = 10000;
constexpr uint64_t kDayUnits = 201ULL * (1ULL << 32) + 711573504ULL;

}  // namespace

uint64_t LocalFileTimeNow() {
    Clock& clock = GetClock();
    const int64_t wall = clock.NowMs();
    // The local calendar fields read as if they were UTC: the stored times
    // are local times, as the files written before us hold them.
    LocalTime local = clock.ToLocal(wall);
    const int64_t localMs = FromUtc(local);
    return static_cast<uint64_t>((localMs + kEpochDeltaMs) * kUnitsPerMs);
}

uint64_t AddFileTimeDays(uint64_t t, int64_t days) {
    return t + static_cast<uint64_t>(days) * kDayUnits;
}

bool FileTimeAgeReached(uint64_t now, uint64_t first, uint32_t days) {
    const uint64_t age = now > first ? now - first : 0;
    return (age >> 32) >= static_cast<uint64_t>(days) * 201ULL;
}

}  // namespace qelta
