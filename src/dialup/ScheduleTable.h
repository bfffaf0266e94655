// ScheduleTable - the week compiled into one entry per minute, and its two
// sources: the simple schedule settings and the text file SCHEDULE.DAT.
//
// Row 0 is Sunday; the column is hour * 60 + minute. An entry of 0 means
// nothing is due. Bits: 0x0001 In (collect and send), 0x0002 Out (send only
// when enough mail waits), 0x0004 the primary connections, 0x0008 << n
// connection n, threshold << 13 (Out only, 0 = OutgoingMailTrigger).
// Parsing never fails: bad lines are skipped and their numbers reported, so
// a damaged file yields fewer entries, never a wrong one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

struct ServerSettings;

constexpr int kScheduleDays = 7;
constexpr int kMinutesPerDay = 1440;
constexpr int kMinutesPerWeek = kScheduleDays * kMinutesPerDay;

constexpr uint16_t kEntryIn = 0x0001;
constexpr uint16_t kEntryOut = 0x0002;
constexpr uint16_t kEntryPrimary = 0x0004;
constexpr uint16_t kEntryAllConnections = 0x1FF8;
constexpr int kThresholdShift = 13;

constexpr uint16_t ConnectionBit(int n) { return static_cast<uint16_t>(0x0008u << n); }
constexpr uint32_t EntryThreshold(uint16_t entry) { return entry >> kThresholdShift; }

struct ScheduleTable {
    std::array<std::array<uint16_t, kMinutesPerDay>, kScheduleDays> entries{};

    uint16_t At(int day, int minute) const { return entries[day][minute]; }
    uint16_t& At(int day, int minute) { return entries[day][minute]; }
    void Clear() { entries = {}; }
    bool Empty() const;
    bool operator==(const ScheduleTable&) const = default;
};

// Marks the simple schedule's In and Out minutes for every ticked day.
void CompileSimpleSchedule(const ServerSettings& s, ScheduleTable& table);

// Reads SCHEDULE.DAT text into table (entries set line by line over what is
// there); returns the numbers (from 1) of the lines that were errors.
std::vector<int> ParseScheduleText(std::string_view text, ScheduleTable& table);

// The table in SCHEDULE.DAT form; ParseScheduleText of it gives the table back.
std::string ScheduleText(const ScheduleTable& table);

}  // namespace qelta
