// Scheduler - next-run search and the process-wide schedule.
#include "dialup/Scheduler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "dialup/DialUpTexts.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "store/Counters.h"

namespace qelta {
namespace {

constexpr int64_t kMinuteMs = 60000;

bool SameMinute(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

// Whether the local minute exists in the clock's zone: the offset is taken
// at now and, once more, near the candidate, which finds every minute that
// exists across one change of offset.
bool LocalMinuteExists(const Clock& clock, int64_t localMs, int64_t nowWall) {
    // localMs holds local calendar fields counted as if they were UTC, so ToUtc merely splits it
    // into fields.
    const LocalTime want = ToUtc(localMs);
    int64_t offset = LocalCalendarMs(clock.ToLocal(nowWall)) - nowWall;
    // Say the clock jumps from 02:00 to 03:00, from UTC+1 to UTC+2. For 03:30, the first try with
    // one hour gives 04:30 and the second with two hours gives 03:30, so it exists. For 02:30 the
    // tries give 03:30, 01:30 and 03:30 again, so it does not.
    for (int tries = 0; tries < 2; ++tries) {
        const int64_t wall = localMs - offset;
        const LocalTime got = clock.ToLocal(wall);
        if (SameMinute(got, want)) return true;
        offset = LocalCalendarMs(got) - wall;
    }
    return SameMinute(clock.ToLocal(localMs - offset), want);
}

}  // namespace

// The local calendar laid out on a line where each day has 1440 minutes, so minutes can be added
// without regard to changes of offset. The value is not a point in real time: compare it only with
// others made this way, not with Clock::NowMs.
int64_t LocalCalendarMs(const LocalTime& t) { return FromUtc(t); }

uint32_t ThresholdOf(uint16_t entry, uint32_t trigger) {
    const uint32_t own = EntryThreshold(entry);
    // A threshold of 1-7 in the entry wins over the setting. With 0 in the entry, a trigger of 250
    // counts as 99.
    return own != 0 ? own : std::min<uint32_t>(trigger, 99);
}

NextRun FindNextRun(const ScheduleTable& table, const Clock& clock, bool useThresholds,
                    int32_t outgoing, uint32_t trigger) {
    const int64_t nowWall = clock.NowMs();
    LocalTime now = clock.ToLocal(nowWall);
    // Cut to the full minute so that candidates fall exactly on table columns.
    now.second = 0;
    now.millisecond = 0;
    const int64_t base = LocalCalendarMs(now);
    // Starts at the next minute, so a run due in the current one is not found again. The last step
    // is the same minute a week later, which finds a schedule whose single entry is due right now.
    for (int step = 1; step <= kMinutesPerWeek; ++step) {
        const int64_t candidate = base + step * kMinuteMs;
        const LocalTime t = ToUtc(candidate);
        const uint16_t entry = table.At(t.weekday, t.hour * 60 + t.minute);
        if (entry == 0) continue;
        // In entries are due whatever the amount of mail. With a threshold of 3, an Out entry is
        // passed over at 2 waiting and taken at 3.
        if (useThresholds && (entry & kEntryIn) == 0 &&
            outgoing < static_cast<int64_t>(ThresholdOf(entry, trigger)))
            continue;
        // Tested last because it converts times through the clock, which is needed only for
        // entries that are otherwise due. A minute the clock change leaves out is skipped, not
        // moved.
        if (!LocalMinuteExists(clock, candidate, nowWall)) continue;
        return NextRun{candidate, entry};
    }
    // Callers read a time of 0 as no run found.
    return NextRun{};
}

std::string FormatScheduleTime(int64_t localMs) {
    return FormatLocalTime(ToUtc(localMs), dialup_text::kNextTimeFormat);
}

std::string ScheduleFilePath(const std::string& baseDir) {
    const std::string found = FindFileNoCase(baseDir, dialup_text::kScheduleFileName);
    // When no file is found the standard name is returned, so WriteFile can create it.
    return JoinPath(baseDir, found.empty() ? dialup_text::kScheduleFileName : found);
}

void Scheduler::SetForTesting(const ScheduleTable& table, uint32_t mode) {
    table_ = table;
    mode_ = mode;
    next_ = {};
}

void Scheduler::Build(bool showErrors) {
    const auto settings = GetSettings();
    // The lock must be recursive, since ComputeNextRun takes it again at the end.
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    table_.Clear();
    mode_ = settings->Mode;
    next_ = {};
    if (mode_ == 0) {
        PostMainWindow(WM_UPDATE_STATUS);
        return;
    }
    // Mode 2 reads the schedule file; the other modes that get this far use the simple settings.
    if (mode_ == 2) {
        std::string text;
        const bool ok = ReadWholeFile(ScheduleFilePath(settings->BasePath), text);
        // Boxes only for the schedule page; at start-up the terminal is told.
        auto tell = [showErrors](const char* text) {
            if (showErrors) ShellMessageBox(text, "QELTA Error", MB_OK | MB_ICONWARNING);
            else std::fprintf(stderr, "qelta: %s\n", text);
        };
        // The table then stays empty, so ComputeNextRun finds nothing and sets mode_ to 0.
        if (!ok) {
            tell(dialup_text::kCantOpenSchedule);
        } else {
            for (int line : ParseScheduleText(text, table_)) {
                char msg[80];
                std::snprintf(msg, sizeof msg, dialup_text::kScheduleLineError, line);
                tell(msg);
            }
        }
    } else {
        CompileSimpleSchedule(*settings, table_);
    }
    ComputeNextRun();
}

void Scheduler::ComputeNextRun() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    next_ = {};
    if (mode_ != 0) {
        // Searched without thresholds: next_ is the next entry in the table however little mail
        // waits now, as the amount can change before then.
        next_ = FindNextRun(table_, GetClock(), false, 0, 0);
        if (next_.time == 0) {
            LogPrintf(-1, dialup_text::kNoScheduledDays);
            // Changes only the copy in memory; the next Build takes the mode from the settings
            // again.
            mode_ = 0;
        } else {
            LogResource(2, dialup_text::kNextScheduleTimeString, FormatScheduleTime(next_.time).c_str(),
                        static_cast<int>(next_.type));
        }
    }
    PostMainWindow(WM_UPDATE_STATUS);
}

void Scheduler::TimeChanged() {
    // The schedule check runs every 10 s, so a run reached less than a
    // minute ago is simply still waiting for its tick: a small setting of
    // the clock (NTP) keeps it. A jump further on skips it, as any jump does.
    constexpr int64_t kStillDueMs = 60 * 1000;
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    if (mode_ != 0 && next_.time != 0) {
        // With a run at 08:30:00, a clock now at 08:30:05 is 5000 ms late and keeps it. At
        // 08:29:50 the value is negative and the new search finds 08:30 again; at 08:32 the search
        // goes on from there.
        const int64_t late = LocalCalendarMs(GetClock().Local()) - next_.time;
        if (late >= 0 && late < kStillDueMs) return;
    }
    ComputeNextRun();
}

std::string Scheduler::NextDisplayTime() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    if (mode_ == 0) return dialup_text::kDisplayManual;
    // Counts thresholds, so the time shown can be later than next_, or "never" while Out entries
    // wait for more mail. next_ itself is not changed.
    const NextRun n = FindNextRun(table_, GetClock(), true, OutgoingCount(),
                                  GetSettings()->OutgoingMailTrigger);
    return n.time == 0 ? std::string(dialup_text::kDisplayNever) : FormatScheduleTime(n.time);
}

bool Scheduler::WriteFile(const std::string& path) {
    std::string text;
    {
        // The lock covers only making the text, so others do not wait for the disk.
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        text = ScheduleText(table_);
    }
    const std::string target = path.empty() ? ScheduleFilePath(GetSettings()->BasePath) : path;
    if (!DurableWriteFile(target, text, 0644)) {
        ShellMessageBox(dialup_text::kCantCreateSchedule, "QELTA Error", MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

Scheduler& GetScheduler() {
    // Built on the first call, which C++ makes safe when several threads arrive at once.
    static Scheduler scheduler;
    return scheduler;
}

}  // namespace qelta
