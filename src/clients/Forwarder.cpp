// Forwarder - the forwarding step, the sending thread and the fate of each
// forwarding queue file.
#include "clients/Forwarder.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "clients/ForwardTarget.h"
#include "clients/ForwardingSession.h"
#include "clients/ForwardingTable.h"
#include "clients/ForwardingTexts.h"
#include "clients/SmtpClientSession.h"
#include "clients/SmtpMessageText.h"
#include "clients/SmtpQueue.h"
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "core/String.h"
#include "core/StringTable.h"
#include "core/WorkerThreads.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/ComposedMessage.h"
#include "router/QueueFile.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/AddressLookups.h"
#include "store/MessageFile.h"
#include "store/StoreNames.h"

namespace qelta {

namespace text = forwarding_text;

namespace {

// The name prefix is a queue file's state: FQ waits to be sent, HQ is held after a failed try, AQ
// is archived, and DQ is a sent file kept because KeepFiles is on. Only the first two patterns are
// listed by ForwardingStep, so renaming to AQ or DQ takes a file out of the queue for good.
constexpr char kForwardPattern[] = "FQ*.TMP";
constexpr char kHeldPattern[] = "HQ*.TMP";
constexpr char kArchivePrefix[] = "AQ";
constexpr char kSentPrefix[] = "DQ";
constexpr int32_t kLingerSeconds = 5;
// 603 x 2^32 units of 100 ns: just under 72 hours.
constexpr int64_t kGiveUpMs = 603LL * 4294967296LL / 10000;

// Set by ForwardingStep before it starts a thread and cleared when that thread's file is done, so
// one file is in work at a time.
std::atomic<bool> g_busy{false};

// Shared between the housekeeper's step and the sending thread, so its fields are touched only
// under the mutex. It lives in memory: after a restart everHeld is false and held files are put
// back without waiting.
struct RetryState {
    std::mutex mutex;
    std::string reportedTarget;   // the last unreachable target reported
    bool everHeld = false;
    int64_t lastHoldMs = 0;
};

RetryState& Retry() {
    static RetryState state;
    return state;
}

// Upper bound for report texts, which carry replies and error texts of a length the remote host
// decides.
constexpr size_t kTextMax = 2048;

// A string-table text filled in like a printf format.
std::string TableText(uint32_t id, ...) {
    // An unknown id gives an empty text instead of handing a null format to the formatter.
    const char* fmt = StringTableText(id);
    if (!fmt) return std::string();
    va_list args;
    va_start(args, id);
    std::string out = VFormatBounded(kTextMax, fmt, args);
    va_end(args);
    return out;
}

std::string HouseKeeperPath() { return JoinPath(QueueBaseDir(), kHouseKeeperDir); }

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Starts the retry delay anew for the whole set of held files, not for one file. It locks the
// retry mutex, which is not recursive, so no caller may hold that mutex.
void NoteHold() {
    RetryState& r = Retry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.everHeld = true;
    r.lastHoldMs = GetClock().NowMs();
}

// Moves a file to a free name with another prefix in its directory; "" when
// it could not be moved.
std::string MoveToPrefix(const std::string& path, const char* prefix) {
    // The store lock covers both the search for a free name and the rename. It is recursive, so a
    // thread that already holds it may call this.
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string moved = RenameToFreeName(path, prefix);
    // Syncing the directory makes the new name survive a crash; without it the file could come
    // back under its old prefix and be handled again.
    if (!moved.empty()) FsyncDirectoryOf(moved);
    return moved;
}

// Carries one queue file from opening to its fate. Run reads the envelope and the message head,
// finds the hosts and runs the dialogue on the first one that connects; Settle or Unreachable then
// turns the outcome into a report, a hold or an archive. Hold, Archive and DisposeSent close the
// file, so whatever still reads it has to come before them.
class FileForwarder {
public:
    explicit FileForwarder(std::string path) : path_(std::move(path)) {}
    void Run();

private:
    bool ReadEnvelope();
    void Bad(int code);
    void Unreachable(const std::string& target, const std::string& error, bool permanent);
    void Settle(const ForwardResult& result, const std::string& target);
    void Hold();
    void Archive();
    void DisposeSent();
    void Report(const std::string& subject, const std::string& reportText, bool attach);
    void LogMail(const char* what);
    bool Expired() const;

    std::string path_;
    CFile file_;
    QueueEnvelope envelope_;
    std::string rcptAddress_;
    // Read before sending, because the log line and the receipt need it after the file is gone.
    MessageHead head_;
    uint64_t sizeBytes_ = 0;
};

// Accepts only an envelope with a forward line, exactly one RCPT command and a data line. In the
// other cases Bad has already reported and archived the file when this returns false, so the
// caller just stops.
bool FileForwarder::ReadEnvelope() {
    std::string firstByte(1, '\0');
    size_t got = 0;
    // Looks at the first byte so that a file that starts with the star of a forward line but
    // cannot be parsed gets code 1 and other unreadable files get code 0. The Seek puts the
    // position back for the real parse.
    const bool starred = file_.Read(firstByte.data(), 1, got) && got == 1 && firstByte[0] == '*';
    file_.Seek(0);
    if (!ReadQueueEnvelope(file_, envelope_)) {
        Bad(starred ? 1 : 0);
        return false;
    }
    if (!envelope_.forwardLine) {
        Bad(0);
        return false;
    }
    if (envelope_.commands.empty() || !IsRcptCommand(envelope_.commands.front())) {
        Bad(3);
        return false;
    }
    // The first command is known to be a RCPT here, so this catches a second command or a missing
    // data line.
    if (envelope_.commands.size() != 1 || !envelope_.dataLine) {
        Bad(2);
        return false;
    }
    const std::string& rcpt = envelope_.commands.front();
    const size_t open = rcpt.find('<');
    const size_t close = rcpt.find('>', open == std::string::npos ? 0 : open + 1);
    rcptAddress_ = (open != std::string::npos && close != std::string::npos)
                       ? rcpt.substr(open + 1, close - open - 1)
                       : rcpt.substr(8);
    return true;
}

// Such a file would fail the same way on each try, so it is archived at once instead of held. The
// code tells the administrator which check failed: 0 no usable forward line or target, 1 a starred
// file that cannot be parsed, 2 not one command with a data line, 3 no leading RCPT.
void FileForwarder::Bad(int code) {
    AdminAlert(false, text::kAlertSubject, text::kAlertBadFile, path_.c_str(), code);
    LogPrintf(-1, text::kBadFile, path_.c_str(), code);
    Archive();
}

bool FileForwarder::Expired() const {
    int64_t created = 0;
    // A file whose time cannot be read never counts as expired, so it goes on being held rather
    // than given up. The limit works out at 258986527 ms, about 71.9 hours.
    if (!file_.GetFileTime(created)) return false;
    return GetClock().NowMs() - created > kGiveUpMs;
}

// With attach set the queue file itself goes along, so file_ must still be open: call this before
// Archive or Hold. Without attach only the administrator is told, as for the notice that a target
// is being retried.
void FileForwarder::Report(const std::string& subject, const std::string& reportText, bool attach) {
    ComposedMessage message;
    message.subject = subject;
    message.text = reportText;
    if (attach) {
        message.file = &file_;
        message.fileType = QueueFileType::Remote;
    }
    auto settings = GetSettings();
    Router(settings->DefaultUser, text::kReportSender, true).DeliverText(message);
    // The sender learns of it too, unless the message is itself a report
    // or the sender is the administrator, who has it already.
    const std::string& sender = envelope_.sender;
    if (!attach || sender.empty() || IsDaemonSender(sender)) return;
    const bool administrator =
        IsLocalAddress(sender, true, -1, 0, kForwardingIgnored, false) &&
        EqualsNoCase(std::string_view(sender).substr(0, sender.find('@')), settings->DefaultUser);
    if (!administrator) Router(sender, text::kReportSender, false).DeliverText(message);
}

void FileForwarder::LogMail(const char* what) {
    const std::string& sender = envelope_.sender;
    // Takes the part before the "@"; without one, find returns npos and the whole sender is used.
    const std::string tag = sender.substr(0, sender.find('@'));
    MailLogPrintf(tag.c_str(), text::kMailLogLine, what, rcptAddress_.c_str(), head_.subject.c_str());
}

void FileForwarder::Hold() {
    file_.Close();
    const std::string held = MoveToPrefix(path_, kHeldForwardPrefix);
    // When the rename fails the file keeps its FQ name and NoteHold is skipped, so the next step
    // takes it up again without a delay.
    if (held.empty()) {
        LogPrintf(-1, text::kMoveFailed, path_.c_str(), kHeldForwardPrefix);
        return;
    }
    NoteHold();
    LogPrintf(1, text::kRenaming, path_.c_str(), held.c_str());
}

void FileForwarder::Archive() {
    file_.Close();
    const std::string archived = MoveToPrefix(path_, kArchivePrefix);
    if (archived.empty()) {
        LogPrintf(-1, text::kMoveFailed, path_.c_str(), kArchivePrefix);
        return;
    }
    LogPrintf(2, text::kMoved, path_.c_str(), archived.c_str());
}

void FileForwarder::DisposeSent() {
    file_.Close();
    // If the file should be kept but cannot be renamed, it falls through to the unlink: leaving
    // the queue matters more than keeping a copy, since a file still named FQ would be sent again.
    if (GetSettings()->KeepFiles) {
        const std::string kept = MoveToPrefix(path_, kSentPrefix);
        if (!kept.empty()) return;
    }
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    if (::unlink(path_.c_str()) != 0) {
        SetLastErrorFromErrno();
        LogPrintf(-1, text::kDisposeFailed, path_.c_str(), LastErrorText().c_str());
        return;
    }
    FsyncDirectoryOf(path_);
}

// Settles a file no host could be used for. A permanent error or an expired file is reported with
// the message attached and archived; otherwise the file is held and the administrator is told once
// per outage.
void FileForwarder::Unreachable(const std::string& target, const std::string& error, bool permanent) {
    LogPrintf(0, text::kNoConnect, target.c_str(), error.c_str());
    if (permanent || Expired()) {
        LogPrintf(1, text::kRemoving, path_.c_str());
        Report(TableText(text::kReportSubject),
               TableText(text::kGaveUpText, target.c_str(), error.c_str(), path_.c_str()), true);
        LogMail(text::kNotForwardedTo);
        Archive();
        return;
    }
    bool notify = false;
    {
        // The inner block releases the mutex before Report and Hold run. Hold calls NoteHold,
        // which takes the same mutex and would deadlock if it were still held here.
        RetryState& r = Retry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Only a change of target gives a notice, so ten held files for one dead host produce one
        // report. Run clears the name once a session gets through, and the next outage is told
        // again.
        if (r.reportedTarget != target) {
            r.reportedTarget = target;
            notify = true;
        }
    }
    if (notify)
        Report(TableText(text::kReportSubject),
               TableText(text::kRetryingText, target.c_str(), error.c_str()), false);
    Hold();
}

// Acts on how the dialogue ended. It takes the retry mutex through Hold and Unreachable, so it
// must be called without it.
void FileForwarder::Settle(const ForwardResult& result, const std::string& target) {
    switch (result.outcome) {
        // The file was already disposed of by the accepted callback, so only head_ and sizeBytes_,
        // read beforehand, may be used here.
        case ForwardOutcome::Sent: {
            LogMail(text::kForwardedTo);
            auto hooks = GetRouterHooks();
            if (hooks->summaryEvent)
                hooks->summaryEvent(text::kSummaryForwarded, text::kSummaryName, sizeBytes_);
            if (!head_.receipt.empty()) {
                ComposedMessage receipt;
                receipt.subject = text::kReceiptSubject;
                receipt.text = text::kReceiptText;
                // A pointer into head_, which outlives the delivery because it belongs to this
                // object.
                receipt.lines = &head_.lines;
                Router(head_.receipt, text::kReportSender, false).DeliverText(receipt);
            }
            return;
        }
        case ForwardOutcome::Refused:
            Report(TableText(text::kReportSubject),
                   FormatBounded(kTextMax, text::kErrorReplyText, target.c_str(), result.reply.c_str(), path_.c_str(),
                          result.lastCommand.c_str()),
                   true);
            LogMail(text::kNotForwardedTo);
            Archive();
            return;
        case ForwardOutcome::Temporary:
            // A host that still answers 4xx after the limit is treated as a permanent failure:
            // reported and archived instead of held again.
            if (Expired()) return Unreachable(target, result.reply, true);
            LogPrintf(0, text::kTemporary, path_.c_str(), result.reply.c_str());
            Hold();
            return;
        // Passed as not permanent, so it is retried until the file expires, with the single notice
        // of an unreachable host.
        case ForwardOutcome::Insecure:
            return Unreachable(target, result.reply, false);
        // Held, because without a reply to the final dot nothing proves that the host has the
        // message.
        case ForwardOutcome::Unknown:
            LogPrintf(0, text::kNoDotReply, path_.c_str());
            Hold();
            return;
        case ForwardOutcome::Broken:
        case ForwardOutcome::BadFile:
            Hold();
            return;
    }
}

void FileForwarder::Run() {
    // A file that cannot be opened is left as it is and keeps its FQ name.
    if (!file_.Open(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return;
    if (!ReadEnvelope()) return;
    sizeBytes_ = file_.Size();
    auto settings = GetSettings();
    // Done before any connection, while the file is sure to be there. It moves the file position,
    // which is no harm because the dialogue seeks to textOffset itself.
    head_ = ReadMessageHead(file_, envelope_.textOffset, TransmitNames(settings->Transmit));
    LogPrintf(3, text::kProcessing, path_.c_str());

    const std::string domain = rcptAddress_.substr(rcptAddress_.find('@') + 1);
    ForwardTarget target;
    if (!ParseForwardTarget(envelope_.forwardTarget, domain, target)) return Bad(0);
    // Drops the options behind the blank: "mx:branch.example tls=require" is named
    // "mx:branch.example" in reports and in the once-per-outage check.
    const std::string targetName = envelope_.forwardTarget.substr(0, envelope_.forwardTarget.find(' '));
    const MailHosts hosts = FindMailHosts(target);
    if (hosts.hosts.empty()) return Unreachable(targetName, hosts.error, hosts.permanent);

    std::string error;
    for (const std::string& host : hosts.hosts) {
        Socket socket;
        // Failing to make or bind a socket is a local problem, not the host's. The administrator
        // is alerted and the file stays FQ, neither held nor counted against the target.
        if (!socket.Create(static_cast<int32_t>(settings->ClientSocketTimeout), false)) {
            const std::string e = socket.LastErrorText();
            AdminAlert(false, text::kAlertSubject, text::kAlertNoSocket, e.c_str());
            LogPrintf(-1, text::kNoSocket, e.c_str());
            return;
        }
        socket.SetLinger(kLingerSeconds);
        if (!socket.BindAny()) {
            const std::string e = socket.LastErrorText();
            AdminAlert(false, text::kAlertSubject, text::kAlertNoBind, e.c_str());
            LogPrintf(-1, text::kNoBind, e.c_str());
            return;
        }
        LogPrintf(3, text::kTrying, host.c_str(), target.port);
        if (!socket.ConnectByName(host, target.port)) {
            // Only a failed connection moves on to the next host, and the last host's error is the
            // one reported. Once a host connects, its outcome decides for this pass.
            error = socket.LastErrorText();
            continue;
        }
        ForwardJob job;
        job.sender = envelope_.sender;
        job.rcptLine = envelope_.commands.front();
        job.textOffset = envelope_.textOffset;
        job.heloName = HeloName(*settings);
        job.options = target.options;
        // The name of the host being tried, not the recipient's domain: with MX hosts these
        // differ. The session fills in verify from the options.
        job.tls.host = host;
        job.tls.caFile = settings->TlsCAFile;
        // Gone from the queue the moment the host has it: a crash after
        // that can at worst lose a log line, never send the message again.
        job.accepted = [this] { DisposeSent(); };
        const ForwardResult result = RunForwardingSession(socket, file_, job);
        if (result.outcome != ForwardOutcome::Insecure) {
            // The host is back; a connection that cannot be made secure is
            // still the same outage, told once.
            RetryState& r = Retry();
            // This lock ends with the if block, before Settle takes the same mutex again.
            std::lock_guard<std::mutex> lock(r.mutex);
            r.reportedTarget.clear();
        }
        Settle(result, targetName);
        socket.Close();
        return;
    }
    Unreachable(targetName, error, false);
}

}  // namespace

// Runs to the end on the calling thread and logs the end whatever became of the file.
void ForwardFile(const std::string& path) {
    FileForwarder(path).Run();
    LogPrintf(1, text::kEnded);
}

bool ForwardingBusy() { return g_busy.load(); }

bool ForwardingStep() {
    // A running thread counts as work done, and the queue is not looked at until it has finished.
    if (g_busy.load()) return true;
    const std::string dir = HouseKeeperPath();
    std::string first;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::vector<DirEntry> files = ListFiles(dir, kForwardPattern);
        if (!files.empty()) first = JoinPath(dir, files.front().name);
    }
    if (!first.empty()) {
        LogPrintf(3, text::kForwardingFile, FileName(first).c_str());
        // Raised before the thread starts, so that the next pass cannot pick the same file while
        // the thread is still getting going.
        g_busy.store(true);
        // The path is captured by copy because the local variable is gone once this function
        // returns.
        if (!StartWorkerThread("SMTP forwarding", [first] {
                ForwardFile(first);
                g_busy.store(false);
            })) {
            LogPrintf(-1, text::kThreadFailed);
            // Without a thread nobody else would clear the flag and forwarding would stop for
            // good. The file is still FQ, so a later pass tries it again.
            g_busy.store(false);
        }
        return true;
    }
    std::vector<DirEntry> held;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        held = ListFiles(dir, kHeldPattern);
    }
    // Held files are looked at only when no FQ file is left, so new mail goes ahead of retries.
    if (held.empty()) return false;
    {
        RetryState& r = Retry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const int64_t waitMs = static_cast<int64_t>(GetSettings()->ForwardRetryDelay) * 1000;
        // With a delay of 600, waitMs is 600000: 599999 ms after the last hold the step still
        // returns false, at 600000 it goes on. If nothing was held since the start there is no
        // wait.
        if (r.everHeld && GetClock().NowMs() - r.lastHoldMs < waitMs) return false;
    }
    LogPrintf(1, text::kResetDelayed);
    for (const DirEntry& entry : held) {
        const std::string from = JoinPath(dir, entry.name);
        const std::string to = MoveToPrefix(from, kForwardPrefix);
        if (to.empty())
            LogPrintf(-1, text::kMoveFailed, entry.name.c_str(), kForwardPrefix);
        else
            LogPrintf(3, text::kMoved, entry.name.c_str(), FileName(to).c_str());
    }
    // Restarts the delay even when renames failed, so files that cannot be moved are not tried
    // again on each pass. The block above has released the mutex that NoteHold needs.
    NoteHold();
    return true;
}

// Afterwards held files are due at once and the next unreachable target is reported.
void ResetForwardingStateForTesting() {
    RetryState& r = Retry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reportedTarget.clear();
    r.everHeld = false;
    r.lastHoldMs = 0;
}

void InstallForwarding() {
    Hooks().loadForwarding = LoadForwardingTable;
    // Works on a copy of the current hooks and changes two of them, so hooks installed by others
    // before this call are kept.
    RouterHooks router = *GetRouterHooks();
    router.isForwarded = IsForwardedAddress;
    router.forwardingRoute = ForwardingRoute;
    SetRouterHooks(std::move(router));
}

}  // namespace qelta
