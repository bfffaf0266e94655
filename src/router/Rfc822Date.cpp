// Rfc822Date - FormatRfc822Date.
//
// The zone is worked out from the Clock itself (its local time against its
// wall time), so a test clock and $QELTA_TIME_OFFSET give consistent dates.
#include "router/Rfc822Date.h"

#include <cmath>
#include <cstdio>

namespace qelta {

namespace {

constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatRfc822Date(const LocalTime& t, int32_t utcOffsetMinutes) {
    const char* day = t.weekday >= 0 && t.weekday < 7 ? kDays[t.weekday] : "";
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "";
    // The bias is UTC minus local: negative east of Greenwich.
    const int32_t bias = -utcOffsetMinutes;
    const int32_t shown = bias < 0 ? -bias : bias;
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%.10s, %d %.10s %d %02d:%02d:%02d %c%02d%02d", day,
                  t.day, month, t.year, t.hour, t.minute, t.second, bias < 0 ? '+' : '-',
                  static_cast<int>(shown / 60), static_cast<int>(shown % 60));
    return buffer;
}

std::string FormatRfc822Date() {
    const Clock& clock = GetClock();
    const int64_t now = clock.NowMs();
    const LocalTime local = clock.ToLocal(now);
    const double minutes = static_cast<double>(FromUtc(local) - now) / 60000.0;
    return FormatRfc822Date(local, static_cast<int32_t>(std::lround(minutes)));
}

}  // namespace qelta
