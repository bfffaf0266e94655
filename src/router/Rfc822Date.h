// Rfc822Date - the Date header text of every message the server writes.
//
// "Sun, 5 Mar 1998 09:07:03 +0100": English names whatever the locale, the
// day unpadded, the zone as the offset of local time from UTC. UTC itself
// is written "-0000".
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace qelta {

// The current local time of the process Clock.
std::string FormatRfc822Date();
// A given local time whose offset from UTC is utcOffsetMinutes (east positive).
std::string FormatRfc822Date(const LocalTime& local, int32_t utcOffsetMinutes);

}  // namespace qelta
