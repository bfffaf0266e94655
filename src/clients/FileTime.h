// FileTime - the 64-bit file times (100-ns units since 1601) the UIDL store
// keeps, built from the Clock's local time as the stored files expect.
//
// A "day" of the leave-on-server test is compared on the upper 32 bits of an
// age (201 x 2^32 x 100 ns, about 23 h 59 min), so that test is kept exact.
#pragma once

#include <cstdint>

namespace qelta {

// The Clock's current local time as a file time.
uint64_t LocalFileTimeNow();
// t plus d days (d may be negative), one day being 864,000,000,000 units.
uint64_t AddFileTimeDays(uint64_t t, int64_t days);
// True when first lies at least `days` leave-on-server days before now; a
// first time in the future gives age 0.
bool FileTimeAgeReached(uint64_t now, uint64_t first, uint32_t days);

}  // namespace qelta
