// TrafficPlots - message counts per hour (last two days) and per day (last
// 30 days) from the summary logs, and the size of each mailbox.
//
// Sources: SUMMARY.LOG (today), SUMMARY.OLD (the day before, unless it was
// moved) and the kept daily logs in Summaries/. Each line carries its own
// local date and time, so a line is counted by when it happened whatever
// file it is in. A file is read again only when its size or time changed.
// Series: "lan" messages handed in by LAN users (types 1 and 3),
// "collected" from the provider (6), "sent" to the provider (7) and
// "delivered" into local mailboxes (0, 2 and 4).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace qelta {

constexpr size_t kTrafficSeries = 4;
constexpr size_t kTrafficHours = 48;
constexpr size_t kTrafficDays = 30;
extern const char* const kTrafficSeriesNames[kTrafficSeries];

struct SummaryEvent {
    int64_t hour = 0;   // hours since 1970-01-01 00:00 local calendar time
    int series = -1;    // index into the series, -1 for events not plotted
};
// One SUMMARY.LOG line; false when it is not a well-formed line.
bool ParseSummaryEvent(std::string_view line, SummaryEvent& out);

// Hours since 1970 of a local calendar time.
int64_t CalendarHour(int year, int month, int day, int hour);

struct TrafficData {
    std::vector<std::string> hourLabels;    // "dd/mm hh:00", oldest first
    std::vector<std::string> dayLabels;     // "dd/mm/yyyy"
    std::array<std::vector<uint32_t>, kTrafficSeries> perHour;
    std::array<std::vector<uint32_t>, kTrafficSeries> perDay;
    struct Mailbox {
        std::string user;
        uint32_t messages = 0;
        uint64_t bytes = 0;
    };
    std::vector<Mailbox> mailboxes;
};

// The plots as of now (the Clock's local time).
TrafficData CurrentTraffic();

}  // namespace qelta
