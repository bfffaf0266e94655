// Housekeeper - the background thread that drains the HouseKeeper queues
// and runs the server's daily chores.
//
// One pass: the ten-second file-transfer steps, then one file of each queue
// kind (file transfer, ListServer, autoresponder, SMTP forwarding,
// Mailer_Daemon), the MAIL.LOG backup check, the summary-day check and the
// digest day check; the next pass follows 500 ms after a busy pass, 5000 ms
// after an idle one. ShutdownEvent is looked at only between passes, so a
// step under way is finished first. Steps that later subsystems own are
// slots here: an empty slot does nothing and its queue files stay queued.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Clock.h"

namespace qelta {

struct HousekeeperSlots {
    std::function<void()> fileTransferTick;    // every 10 s: GET then USE
    std::function<bool()> fileTransferQueue;   // one PQ file; true when work was done
    std::function<bool()> listServer;          // one LS file
    std::function<bool()> forwarding;          // one FQ/HQ step
    std::function<void()> digests;             // at start and each change of day
};
// Filled before the housekeeper starts, read-only afterwards.
HousekeeperSlots& HousekeeperSteps();

// Starts the thread (once); false when it could not be created.
bool StartHousekeeper();
// Waits up to ms for the thread to end after ShutdownEvent; true when it
// has (or never ran).
bool JoinHousekeeper(uint32_t ms);

// The MAIL.LOG backup: when `today` is not `logDate`, MAIL.LOG is renamed
// over the backup named after the weekday before today, in one rename so a
// crash keeps one of the two. Returns the new log date.
LocalTime BackUpMailLog(const LocalTime& logDate, const LocalTime& today);

// The local date of a file's last write on the server's clock (which may
// run at an offset from the machine's); false when it has none.
bool FileDateOnClock(const std::string& path, LocalTime& out);
// The same as milliseconds on the server's clock; false when there is none.
bool FileTimeOnClock(const std::string& path, int64_t& ms);
bool SameDate(const LocalTime& a, const LocalTime& b);

}  // namespace qelta
