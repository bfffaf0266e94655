// Scheduler - the compiled schedule, the next run and what the status shows.
//
// One process-wide schedule, changed and read under StateLock (BuildSchedule
// at start-up runs before any thread). Times are local: NextRunTime is the
// local calendar time of the minute in milliseconds (the form FromUtc gives
// local fields), so a clock put back at the end of summer time does not run
// a minute twice, and a minute skipped when the clock goes forward is never
// chosen. 0 means there is no next run.
#pragma once

#include <cstdint>
#include <string>

#include "dialup/ScheduleTable.h"

namespace qelta {

class Clock;
struct LocalTime;

struct NextRun {
    int64_t time = 0;     // local calendar ms, 0 = none
    uint16_t type = 0;    // the entry of that minute
};

// Local calendar ms of a moment's local fields, and back.
int64_t LocalCalendarMs(const LocalTime& t);

// The first minute after now (within one week, the same minute a week later
// included) whose entry counts. With thresholds, an entry without the In bit
// counts only when `outgoing` reaches its threshold (`trigger` for none).
NextRun FindNextRun(const ScheduleTable& table, const Clock& clock, bool useThresholds,
                    int32_t outgoing, uint32_t trigger);

// The threshold of an entry: its own bits, else OutgoingMailTrigger (used as
// at most 99).
uint32_t ThresholdOf(uint16_t entry, uint32_t trigger);

// "%d, %b %Y - %H:%M" of a local calendar time.
std::string FormatScheduleTime(int64_t localMs);

class Scheduler {
public:
    // Clears the table, compiles it for the current mode and computes the
    // next run. showErrors: say what is wrong with SCHEDULE.DAT in boxes (the
    // schedule page does; start-up does not).
    void Build(bool showErrors);
    // The next run ignoring thresholds; reverts to manual when nothing is
    // scheduled at all. Caller holds StateLock.
    void ComputeNextRun();
    // The clock was set: the next run is found again for the new time, but a
    // run the clock reached less than a minute ago is kept, so the next tick
    // makes it instead of a small setting of the clock losing it.
    void TimeChanged();
    // For the status window: "Manual", "Never" or the time.
    std::string NextDisplayTime();
    // Writes the table to SCHEDULE.DAT in the base directory (or to path).
    bool WriteFile(const std::string& path = {});

    uint32_t Mode() const { return mode_; }
    NextRun Next() const { return next_; }
    const ScheduleTable& Table() const { return table_; }
    // Tests and Build: replace the table and mode directly.
    void SetForTesting(const ScheduleTable& table, uint32_t mode);

private:
    ScheduleTable table_{};
    uint32_t mode_ = 0;
    NextRun next_{};
};

Scheduler& GetScheduler();

// The path SCHEDULE.DAT has in the base directory, whatever its case.
std::string ScheduleFilePath(const std::string& baseDir);

}  // namespace qelta
