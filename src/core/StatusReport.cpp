// StatusReport - collecting and formatting the status window's fields.
#include "core/StatusReport.h"

#include <ctime>
#include <sys/stat.h>

#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "core/StatusHistory.h"
#include "core/StringTable.h"
#include "platform/FileSystem.h"

namespace qelta {

namespace {

// Builds the text answer to a status question. The window message reaches OnStatusReport, which
// has CollectStatus gather the fields from hooks, settings and history, and FormatStatusReport
// turn them into lines. Hooks that are not installed are replaced by fixed texts or zero counts,
// so a report is possible without them.
constexpr uint32_t kTextOffline = 127;
constexpr uint32_t kTextManual = 171;
constexpr uint32_t kTextNever = 241;
constexpr char kPollTimeFile[] = "POLLTIME.DAT";

intptr_t OnStatusReport(MainWindow&, const WindowMessage& m) {
    auto* out = reinterpret_cast<std::string*>(m.lParam);
    // The string belongs to the sender and must stay alive until this handler returns.
    if (out != nullptr) *out = FormatStatusReport(CollectStatus());
    return 1;
}

}  // namespace

std::string FormatStatusReport(const StatusFields& f) {
    std::string out;
    out += "Connection : " + f.connection + "\n";
    out += "Out Queue : " + std::to_string(f.outQueue) + "\n";
    out += "In Queues : " + std::to_string(f.inQueues) + "\n";
    out += "Last Poll : " + f.lastPoll + "\n";
    out += "Next Poll : " + f.nextPoll + "\n";
    for (const std::string& line : f.history) out += line + "\n";
    return out;
}

std::string LastPollText(const std::string& pollTimePath) {
    struct stat st;
    // The file's contents are never read; its modification time alone is the poll time. Any stat
    // failure, not just a missing file, reads as never polled.
    if (::stat(pollTimePath.c_str(), &st) != 0) return StringTableText(kTextNever);
    const time_t t = st.st_mtime;
    struct tm local;
    char text[100];
    // strftime returns 0 when the text does not fit the buffer, whose contents are then
    // unspecified and must not be returned.
    if (::localtime_r(&t, &local) == nullptr || std::strftime(text, sizeof text, "%c", &local) == 0)
        return StringTableText(kTextNever);
    return text;
}

StatusFields CollectStatus() {
    const StartupHooks& h = Hooks();
    StatusFields f;
    f.connection = h.statusStateText ? h.statusStateText() : StringTableText(kTextOffline);
    // Both counts come from a single hook call, so the two queue lines share one result.
    const MessageCounts counts = h.messageCounts ? h.messageCounts() : MessageCounts{};
    f.outQueue = counts.outgoing;
    f.inQueues = counts.incoming;
    f.lastPoll = LastPollText(JoinPath(GetSettings()->BasePath, kPollTimeFile));
    f.nextPoll = h.nextPollText ? h.nextPollText() : StringTableText(kTextManual);
    f.history = StatusEntries();
    return f;
}

void InstallStatusReport(MainWindow& window) { window.SetHandler(WM_STATUS_REPORT, OnStatusReport); }

}  // namespace qelta
