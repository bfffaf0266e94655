// Housekeeper - see Housekeeper.h.
#include "housekeeping/Housekeeper.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/WorkerThreads.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/MailerDaemon.h"
#include "housekeeping/QueueStep.h"
#include "housekeeping/SummaryLog.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueNames.h"

namespace qelta {

using namespace hk_text;

namespace {

constexpr uint32_t kTenSecondsMs = 10000;
constexpr uint32_t kBusyWaitMs = 500;
constexpr uint32_t kIdleWaitMs = 5000;
// Margin that Run takes off its start time, so held files written in the last two seconds before
// it are left to their deliveries.
constexpr int64_t kEarlierRunMs = 2000;

// Set by the first StartHousekeeper call and not cleared again; it also tells JoinHousekeeper
// whether there is anything to wait for.
std::atomic<bool>& Started() {
    static std::atomic<bool> started{false};
    return started;
}

// Manual reset keeps it set once the thread has ended, so repeated JoinHousekeeper calls return at
// once.
Event& Ended() {
    static Event ended(Event::Kind::ManualReset);
    return ended;
}

// Runs each step once and reports through wait how soon the next pass is due. The references are
// state that Run keeps between passes.
void Pass(QueueStep& autoresponders, QueueStep& daemon, LocalTime& logDate, LocalTime& currentDay,
          bool& first, uint32_t& lastTen, uint32_t& wait) {
    const HousekeeperSlots& slots = HousekeeperSteps();
    const uint32_t tick = GetClock().TickCount();
    // first forces the tick on the opening pass, when lastTen holds no real time. The unsigned
    // difference survives a wrap: 0x00001800 - 0xFFFFF000 is 0x2800, or 10240 ms, and the tick
    // runs.
    if (first || tick - lastTen >= kTenSecondsMs) {
        if (slots.fileTransferTick) slots.fileTransferTick();
        lastTen = tick;
        first = false;
    }
    bool work = false;
    // The call stands left of ||, here and below; the other way round, work already done by one
    // step would keep the later ones from being called.
    if (slots.fileTransferQueue) work = slots.fileTransferQueue() || work;
    if (slots.listServer) work = slots.listServer() || work;
    work = autoresponders.Run() || work;
    if (slots.forwarding) work = slots.forwarding() || work;
    work = daemon.Run() || work;

    const LocalTime today = GetClock().Local();
    logDate = BackUpMailLog(logDate, today);
    CheckSummaryDay(today);
    if (today.day != currentDay.day) {
        if (slots.digests) slots.digests();
        currentDay = today;
    }
    wait = work ? kBusyWaitMs : kIdleWaitMs;
}

// Everything before the loop happens once, on the housekeeper thread. Held messages are recovered
// before the autoresponder queue is first run.
void Run() {
    LocalTime logDate = GetClock().Local();
    {
        std::lock_guard<std::recursive_mutex> lock(MailLogLock());
        LocalTime written;
        // A MAIL.LOG last written on an earlier day sets logDate back to that day, so the first
        // pass backs it up.
        if (FileDateOnClock(GetLogPaths().Mail, written)) logDate = written;
    }
    InitSummaryDate();
    // Files of an earlier run only: this run's deliveries are still queueing theirs.
    RecoverHeldMessages(GetClock().NowMs() - kEarlierRunMs);
    LocalTime currentDay = GetClock().Local();
    if (HousekeeperSteps().digests) HousekeeperSteps().digests();

    QueueStep autoresponders(kAutoResponderPrefix, hk_text::kProcessingAutoresponder,
                             ExternalResponderStep);
    QueueStep daemon(kMailerDaemonPrefix, hk_text::kProcessingMailerDaemon, MailerDaemonStep);
    bool first = true;
    uint32_t lastTen = 0;
    // Zero makes the first pass follow at once, unless shutdown is already signalled.
    uint32_t wait = 0;
    for (;;) {
        if (ShutdownEvent().Wait(wait)) {
            LogPrintf(3, "%s", hk_text::kTerminatedOk);
            return;
        }
        Pass(autoresponders, daemon, logDate, currentDay, first, lastTen, wait);
    }
}

}  // namespace

HousekeeperSlots& HousekeeperSteps() {
    static HousekeeperSlots slots;
    return slots;
}

// exchange lets exactly one caller create the thread, even when several call together.
bool StartHousekeeper() {
    if (Started().exchange(true)) return true;
    const bool ok = StartWorkerThread("housekeeper", [] {
        // The destructor signals the end when the lambda is left, so no return path in Run has to
        // remember it.
        struct EndMark {
            ~EndMark() { Ended().Set(); }
        } mark;
        Run();
    });
    if (!ok) {
        LogPrintf(-1, hk_text::kNotStarted, LastErrorText().c_str());
        // No thread will ever signal, so it is done here; JoinHousekeeper would otherwise wait out
        // its full time.
        Ended().Set();
    }
    return ok;
}

bool JoinHousekeeper(uint32_t ms) {
    if (!Started()) return true;
    return Ended().Wait(ms);
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool FileTimeOnClock(const std::string& path, int64_t& ms) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds are joined to milliseconds: 100 s and 250000000 ns give 100250.
    ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // Under $QELTA_TIME_OFFSET the server lives at another time than the
    // file system: judge the file on the server's clock.
    if (auto* system = dynamic_cast<SystemClock*>(&GetClock()))
        ms += system->OffsetSeconds() * 1000;
    return true;
}

// On failure out is left as it was, which lets Run keep its default date.
bool FileDateOnClock(const std::string& path, LocalTime& out) {
    int64_t ms = 0;
    if (!FileTimeOnClock(path, ms)) return false;
    out = GetClock().ToLocal(ms);
    return true;
}

LocalTime BackUpMailLog(const LocalTime& logDate, const LocalTime& today) {
    if (SameDate(logDate, today)) return logDate;
    LogPrintf(2, "%s", hk_text::kBackingUpMailLog);
    const std::string log = GetLogPaths().Mail;
    if (log.empty()) return today;
    // The table is already shifted by a day: weekday 1, a Monday, picks MAILLOG.SUN. The double
    // modulo keeps the index within 0 to 6 for a negative weekday too.
    const std::string backup = JoinPath(DirName(log), hk_text::kMailLogBackups[(today.weekday % 7 + 7) % 7]);
    int error = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(MailLogLock());
        // rename replaces the week-old backup in one step: no moment without either.
        if (::rename(log.c_str(), backup.c_str()) != 0) error = errno;
    }
    if (error == 0) {
        FsyncDirectoryOf(backup);
    } else if (error != ENOENT) {
        errno = error;
        SetLastErrorFromErrno();
        LogPrintf(0, hk_text::kMailLogBackupFailed, backup.c_str(), LastErrorText().c_str());
    }
    return today;
}

}  // namespace qelta
