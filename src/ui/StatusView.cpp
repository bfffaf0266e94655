// StatusView - the status window's contents gathered for the console.
//
// StateLock is taken only with a time limit, so a busy lock delays the
// page a little but never blocks the console's threads for long.
#include "ui/StatusView.h"

#include <sys/stat.h>

#include <mutex>

#include "core/Locks.h"
#include "core/Settings.h"
#include "core/StatusHistory.h"
#include "core/String.h"
#include "core/StringTable.h"
#include "core/TrayState.h"
#include "dialup/ConnectionManager.h"
#include "dialup/DialUpTexts.h"
#include "dialup/MailCycle.h"
#include "dialup/Scheduler.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "store/Counters.h"

namespace qelta {

namespace {

constexpr uint32_t kStateLockWaitMs = 1000;

}  // namespace

std::string DialStateText(uint32_t state) {
    uint32_t id = 127;  // "Offline"
    if (state <= 1) id = 134;
    else if (state <= 4) id = 133;
    else if (state <= 14 || (state >= 18 && state <= 20) || state == 0x1001) id = 135;
    else if (state <= 16) id = 136;
    else if (state == 17) id = 137;
    else if (state == 21) id = 138;
    else if (state == kRasStateConnected) id = 132;
    return StringTableText(id);
}

StatusSnapshot TakeStatusSnapshot() {
    StatusSnapshot s;
    auto settings = GetSettings();
    const bool locked = LockWithin(StateLock(), kStateLockWaitMs);
    {
        const bool online = Cycle().CycleOnline();
        std::string text = online ? std::string(StringTableText(132)) : DialStateText(Connections().Session().state);
        const int conn = Connections().CurrentConnection;
        const int server = Cycle().CurrentMailServer;
        if (conn >= 0 && conn < int(settings->Connections.size())) {
            if (server >= 0 && server < int(settings->MailServers.size())) {
                text = FormatBounded(200, "%.90s (%d:%.10s)", text.c_str(), server + 1,
                                     settings->MailServers[size_t(server)].Name.c_str());
            } else {
                text = FormatBounded(200, text == std::string(StringTableText(132)) ? "%.90s (%d:%.10s) Incoming" : "%.90s (%d:%.10s)",
                                     text.c_str(), conn + 1, settings->Connections[size_t(conn)].Name.c_str());
            }
        }
        s.state = text;
        if (online) {
            StatusProgress p = CurrentProgress();
            s.progressUpper = p.upper;
            s.progressLower = p.lower;
        }
    }
    struct stat st {};
    const std::string poll = JoinPath(settings->BasePath, dialup_text::kPollTimeName);
    if (::stat(poll.c_str(), &st) == 0) {
        const int64_t ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        s.lastPoll = FormatLocalTime(GetClock().ToLocal(ms), dialup_text::kNextTimeFormat);
    } else {
        s.lastPoll = std::string(StringTableText(241));
    }
    if (locked) StateLock().unlock();
    s.nextPoll = GetScheduler().NextDisplayTime();
    s.inQueues = IncomingCount();
    s.outQueue = OutgoingCount();
    s.tip = FormatTrayTip(MessageCounts{uint32_t(s.inQueues), uint32_t(s.outQueue)});
    s.icon = Tray().Snapshot().lastIcon;
    s.history = StatusEntries();
    return s;
}

}  // namespace qelta
