// ExternalResponder - the housekeeper's step for one AR file: runs the
// user's responder command with the held message on its standard input.
//
// The command is split into an argument list (quotes honoured, never a
// shell) and runs in its own process group with a time limit
// (AutoResponderTimeout); at the limit the whole group is killed. Its
// standard output is the response message, its standard error control
// lines (From:, To:, Keep:). Whatever happens, the held message ends up in
// the mailbox or disposed of as Keep says, never orphaned: a failed or
// killed command releases it into the mailbox and leaves the AR file as
// XR*.TMP for the administrator.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <mutex>
#include <set>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/Housekeeper.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/UniqueId.h"
#include "store/UserList.h"

namespace qelta {

using namespace hk;
namespace hkt = hk_text;

namespace {

// Longest value, in bytes, that Cut200 lets into one environment entry of the command.
constexpr size_t kEnvValueMax = 200;
// How many bytes of the command line an administrator alert quotes.
constexpr size_t kCommandShown = 100;
// 300000 ms: while a held file is empty and younger than this, ExternalResponderStep answers Later
// instead of giving it up.
constexpr int64_t kHeldGraceMs = 5 * 60 * 1000;

// The cut is made before OneLine, so a 250-byte subject is first reduced to its leading 200 bytes
// and then made one line.
std::string Cut200(const std::string& v) { return OneLine(v.substr(0, std::min(v.size(), kEnvValueMax))); }

// The strings stand in the order of the AR file's lines, one field to a line, with keep as the
// seventh. The first five lines are required; the last two have defaults.
struct ArFile {
    std::string mailbox, originator, subject, mailboxDir, held, replyTo;
    bool keep = true;
};

// The step treats the two failures differently: a file that cannot be opened stays for another
// try, while an incomplete one is disposed of.
enum class ArRead { Ok, CannotOpen, Incomplete };

// Reads at most seven lines, drops a trailing CR from each, and fills ar only once the five
// required ones are there. On any other result ar keeps its initial values.
ArRead ReadArFile(const std::string& path, ArFile& ar) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ArRead::CannotOpen;
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 7 && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < 5) return ArRead::Incomplete;
    ar.mailbox = lines[0];
    ar.originator = lines[1];
    ar.subject = std::string(Trim(lines[2]));
    ar.mailboxDir = lines[3];
    ar.held = lines[4];
    // A file of five lines has no reply address of its own, so the answer goes to the originator.
    ar.replyTo = lines.size() > 5 ? lines[5] : ar.originator;
    // Just the exact text "0" turns keep off; a missing seventh line, an empty one or "00" leaves
    // it on.
    ar.keep = !(lines.size() > 6 && lines[6] == "0");
    return ArRead::Ok;
}

// The held file, only as a name of the user's own mailbox.
std::string HeldPath(const UserRecord& user, const std::string& held) {
    // Any directory in the AR file is dropped: "/a/b/R12.TMP" gives "R12.TMP". Without a slash
    // find_last_of returns npos, and npos + 1 wraps to 0, so the whole text is the name.
    const std::string name = held.substr(held.find_last_of('/') + 1);
    // An empty result means "no held file" to the caller, which then does not stat, open or remove
    // anything under that name.
    if (!StartsText(name, "R") || name.find("..") != std::string::npos) return std::string();
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string mailbox = MakeMailbox(user);
    return mailbox.empty() ? std::string() : JoinPath(mailbox, name);
}

// The AR file stays for the administrator as XR*.TMP (rename replaces).
void KeepAsFailed(const std::string& path) {
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string failed = ArchiveName(path, 'X');
    // The directory is synced only after a successful rename, so that the new name outlasts a
    // crash.
    if (::rename(path.c_str(), failed.c_str()) == 0) FsyncDirectoryOf(failed);
}

// A control file that cannot be opened reads as empty text, which leaves the keep value passed in
// and sets no sender or recipients.
ResponderControl ReadControl(const std::string& path, bool keep) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return ParseResponderControl(text, keep);
}

// The command's output as a Local message file with our header line added.
bool PrepareResponse(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const uint32_t id = NextUniqueId();
    // Id 0 stands for failure here, so the output file is left as the command wrote it.
    if (id == 0) return false;
    std::string out(4, '\0');
    // The id goes first, low byte first: 0x01020304 becomes the bytes 04 03 02 01. The command's
    // own output follows our header line directly, so its first lines continue the message header.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(id >> (8 * i));
    out += hkt::kAutoSubmittedHeader;
    out += text;
    return DurableWriteFile(path, out);
}

// Control lines win over the defaults: a From: replaces defaultFrom, and one or more To: lines
// replace replyTo altogether instead of adding to it.
void SendResponse(const std::string& path, const ResponderControl& c, const std::string& defaultFrom,
                  const std::string& replyTo) {
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return;
    Router router;
    router.SetSender(c.from.empty() ? defaultFrom : c.from);
    const std::vector<std::string> to = c.to.empty() ? std::vector<std::string>{replyTo} : c.to;
    for (const std::string& address : to) {
        if (IsLocalAddress(address, true, -1, 3, kForwardedNotLocal, true))
            router.AddRecipient(address, true, true, kKindEnvelope, -1, false, true);
        else
            router.ForceRecipient(address, false);
    }
    QueueFileType type = QueueFileType::Local;
    router.SetSubject(file, type);
    router.DeliverFile(file, type);
    file.Close();
}

// Put into ChildResult::error by RunResponder. The caller must test for it before started and
// timedOut, because a stopped command has started set and would otherwise pass for one that exited
// with its default code.
constexpr uint32_t kShutdownStop = 0xFFFFFFFFu;
// The longest time a shutdown can go unnoticed while the command runs.
constexpr uint32_t kWaitSliceMs = 200;

// RunChild, but a shutdown stops the command at once (error kShutdownStop)
// so the housekeeper ends within its bound.
ChildResult RunResponder(const ChildSpec& job, uint32_t limitMs) {
    ChildResult result;
    ChildProcess child;
    if (!child.Start(job)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    // Elapsed time is the unsigned difference of two tick counts, which stays right when the
    // counter wraps past zero.
    const uint32_t start = GetClock().TickCount();
    for (;;) {
        const uint32_t spent = GetClock().TickCount() - start;
        // The last slice is shortened to what is left: with a limit of 500 ms the waits are 200,
        // 200 and 100. Past the limit the wait is 0, which avoids a subtraction below zero.
        if (child.Wait(std::min(kWaitSliceMs, limitMs > spent ? limitMs - spent : 0u))) break;
        // Looked at before the limit, so a command caught by both counts as stopped by the
        // shutdown and is run again, not reported as timed out.
        if (ShutdownEvent().IsSet()) {
            child.Kill();
            result.error = kShutdownStop;
            return result;
        }
        if (GetClock().TickCount() - start >= limitMs) {
            child.Kill();
            result.timedOut = true;
            return result;
        }
    }
    result.exitCode = child.ExitCode();
    return result;
}

}  // namespace

// Lines with another beginning are skipped. A later From: or Keep: replaces an earlier one, while
// To: lines add up.
ResponderControl ParseResponderControl(std::string_view text, bool keep) {
    ResponderControl c;
    c.keep = keep;
    for (const std::string& line : SplitLines(text)) {
        std::string_view t = line;
        if (StartsText(t, "From:")) {
            c.from = OneLine(Trim(t.substr(5)));
        } else if (StartsText(t, "To:")) {
            const std::string_view v = Trim(t.substr(3));
            // "To: None" suppresses the response even when other To: lines name recipients,
            // whatever their order, since the caller tests none first.
            if (SameText(v, "None")) c.none = true;
            else if (!v.empty()) c.to.push_back(OneLine(v));
        } else if (StartsText(t, "Keep:")) {
            // atol reads a leading number, so "Keep: 1" keeps the message, while "Keep: 0" and a
            // value without a number do not.
            c.keep = std::atol(std::string(Trim(t.substr(5))).c_str()) != 0;
        }
    }
    return c;
}

// Turns a held file into an ordinary mailbox message by renaming it to a free name with the
// mailbox prefix. A path that is empty or no longer exists is passed over, so a second call for
// the same message does not count it twice.
void ReleaseHeldMessage(const UserRecord& user, const std::string& held) {
    struct stat st {};
    if (held.empty() || ::stat(held.c_str(), &st) != 0) return;
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string stored = RenameToFreeName(held, kMailboxPrefix);
    if (stored.empty()) {
        LogPrintf(-1, hkt::kRenameInputFailed, held.c_str(), LastErrorText().c_str());
        return;
    }
    FsyncDirectoryOf(stored);
    // Counted only after the rename has worked, and under the same store lock, so files and count
    // change together.
    ModifyIncomingCount(user.UserId, +1);
}

void RecoverHeldMessages(int64_t beforeMs) {
    std::set<std::string> named;
    const std::string dir = HouseKeeperDir();
    if (!dir.empty())
        for (const DirEntry& e : ListFiles(dir, std::string(kAutoResponderPrefix) + "*.TMP")) {
            ArFile ar;
            if (!e.isDir && ReadArFile(JoinPath(dir, e.name), ar) == ArRead::Ok)
                named.insert(ar.held.substr(ar.held.find_last_of('/') + 1));
        }
    auto users = GetUsers();
    for (const UserRecord& user : users->Records()) {
        std::string mailbox;
        {
            std::lock_guard<std::recursive_mutex> store(StoreLock());
            mailbox = MakeMailbox(user);
        }
        if (mailbox.empty()) continue;
        for (const DirEntry& e : ListFiles(mailbox, "R*.TMP")) {
            const std::string path = JoinPath(mailbox, e.name);
            int64_t written = 0;
            if (e.isDir || named.count(e.name) || !FileTimeOnClock(path, written) || written >= beforeMs)
                continue;
            // Four bytes is the length of the id in front of a message, so a shorter file holds no
            // message and is removed.
            if (e.size >= 4) {
                LogPrintf(0, hkt::kHeldRecovered, path.c_str());
                ReleaseHeldMessage(user, path);
            } else {
                std::lock_guard<std::recursive_mutex> store(StoreLock());
                ::unlink(path.c_str());
            }
        }
    }
}

// Checks the AR file, the user, the command and the held file, runs the command, then settles both
// files. Done means the AR file was renamed or disposed of; Later leaves it and the held message
// untouched for another run.
QueueResult ExternalResponderStep(const std::string& path) {
    ArFile ar;
    const ArRead status = ReadArFile(path, ar);
    if (status == ArRead::CannotOpen) return QueueResult::Failed;   // tried again, then put aside
    const bool read = status == ArRead::Ok;
    auto users = GetUsers();
    const UserRecord* found = read ? users->FindUser(ar.mailbox) : nullptr;
    std::optional<UserRecord> user;
    if (found) user = *found;
    std::string cmdPath, held;
    if (user) {
        held = HeldPath(*user, ar.held);
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string mailbox = MakeMailbox(*user);
        const std::string name = mailbox.empty() ? std::string() : FindFileNoCase(mailbox, kResponderCommandName);
        if (!name.empty()) cmdPath = JoinPath(mailbox, name);
    }
    std::string command;
    if (!cmdPath.empty()) {
        std::ifstream in(cmdPath, std::ios::binary);
        // Only the first line of the command file counts. A file that cannot be opened or has no
        // line is treated like a missing command.
        if (!in || !std::getline(in, command)) cmdPath.clear();
        if (!command.empty() && command.back() == '\r') command.pop_back();
    }
    struct stat st {};
    const bool heldThere = !held.empty() && ::stat(held.c_str(), &st) == 0;
    if (read && !user) {
        LogPrintf(-1, hkt::kUnrecognisedUser, ar.mailbox.c_str());
        AdminAlert(false, hkt::kStrResponderProblem, hkt::kStrResponderUser, ar.mailbox.c_str(),
                   path.c_str());
        KeepAsFailed(path);
        return QueueResult::Done;
    }
    // A held file still empty may be one whose delivery is being named:
    // give it time before taking it for a failed one.
    int64_t heldTime = 0;
    // Example: an empty file written 60 s ago gives 60000 < 300000, so the step comes back later;
    // after six minutes it falls through to the branch below.
    if (read && !cmdPath.empty() && heldThere && st.st_size < 4 && FileTimeOnClock(held, heldTime) &&
        GetClock().NowMs() - heldTime < kHeldGraceMs)
        return QueueResult::Later;
    if (!read || cmdPath.empty() || !heldThere || st.st_size < 4) {
        // None of the tests above leaves a fitting error code, so one is set for LastErrorText to
        // put into words.
        SetLastError(kErrorFileNotFound);
        LogPrintf(-1, hkt::kBadCtrlFile, path.c_str(), LastErrorText().c_str());
        // A held message is never orphaned; an empty one never held a message.
        if (user && heldThere && st.st_size >= 4) ReleaseHeldMessage(*user, held);
        else if (heldThere) ::unlink(held.c_str());
        DisposeFile(path);
        return QueueResult::Done;
    }

    // The AR file's path becomes the last argument, quoted so that SplitCommandLine keeps a path
    // with spaces in one piece.
    const std::string commandLine = command + " \"" + path + "\"";
    const std::string base = QueueBaseDir();
    // Both output files have fixed names that each run uses again, so two commands must not run at
    // once; the housekeeper calls this step from its single thread.
    const std::string responsePath = JoinPath(base, hkt::kResponseFile);
    const std::string controlPath = JoinPath(base, hkt::kControlFile);
    ChildSpec job;
    job.argv = SplitCommandLine(commandLine);
    job.workDir = base;
    job.stdoutFile = responsePath;
    job.stderrFile = controlPath;
    job.env = {"REPLY-TO=" + Cut200(ar.replyTo), "ORIGINATOR=" + Cut200(ar.originator),
                "MAILBOX=" + Cut200(ar.mailbox), "SUBJECT=" + Cut200(ar.subject),
                "MAILBOXDIR=" + Cut200(ar.mailboxDir)};
    // Doubles as the failure flag: 0 after the run means the command started, ended in time and
    // returned 0.
    uint32_t errorText = 0;
    int exitCode = 0;
    const int input = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    // The read position is moved past the four id bytes, so the command's input begins with the
    // message text.
    if (input < 0 || ::lseek(input, 4, SEEK_SET) != 4) {
        LogPrintf(-1, "%s", hkt::kControlFileError);
        errorText = hkt::kStrResponderFiles;
    } else {
        job.stdinFd = input;
        const ChildResult result = RunResponder(job, GetSettings()->AutoResponderTimeout * 1000u);
        if (result.error == kShutdownStop) {
            // Shutdown: the command is run again after the next start.
            ::close(input);
            return QueueResult::Later;
        }
        if (!result.started) {
            SetLastError(result.error);
            LogPrintf(-1, hkt::kRunFailed, LastErrorText().c_str());
            errorText = hkt::kStrResponderOther;
        } else if (result.timedOut) {
            LogPrintf(-1, "%s", hkt::kTerminating);
            errorText = hkt::kStrResponderTimeout;
        } else if (result.exitCode != 0) {
            exitCode = result.exitCode;
            LogPrintf(0, hkt::kExitCode, ar.mailbox.c_str(), exitCode);
            errorText = hkt::kStrResponderExit;
        }
    }
    if (input >= 0) ::close(input);

    if (errorText != 0) {
        const std::string shown = commandLine.substr(0, std::min(commandLine.size(), kCommandShown));
        if (errorText == hkt::kStrResponderExit)
            AdminAlert(false, hkt::kStrResponderProblem, errorText, shown.c_str(), exitCode);
        else
            AdminAlert(false, hkt::kStrResponderProblem, errorText, shown.c_str());
        // The AR file is renamed before the release. Should the process die in between, no queued
        // AR file names the held message any more, and RecoverHeldMessages releases it at the next
        // start.
        KeepAsFailed(path);
        ReleaseHeldMessage(*user, held);
        return QueueResult::Done;
    }

    // Read only after a successful run, so a Keep: 0 from a command that failed cannot cost the
    // user the message.
    const ResponderControl control = ReadControl(controlPath, ar.keep);
    if (!control.none) {
        if (PrepareResponse(responsePath))
            SendResponse(responsePath, control,
                         Format(hkt::kResponderSender, ar.mailbox.c_str(), ServerHostName().c_str()),
                         ar.replyTo);
        else
            LogPrintf(-1, "%s", hkt::kControlFileError);
    }
    if (control.keep)
        ReleaseHeldMessage(*user, held);
    else
        DisposeFile(held);
    // Disposed of last: after a crash before this point the AR file is still queued, and a
    // repeated step that finds the held message gone ends by disposing of it.
    DisposeFile(path);
    return QueueResult::Done;
}

}  // namespace qelta
