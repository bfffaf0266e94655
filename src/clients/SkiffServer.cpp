// SkiffServer - see SkiffServer.h.
#include "clients/SkiffServer.h"

#include <strings.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clients/SkiffFiles.h"
#include "clients/SkiffTexts.h"
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/LogonThrottle.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/QueueFile.h"
#include "router/Router.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/NamingBatch.h"
#include "store/StoreNames.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta {
namespace {

namespace t = skiff_text;

constexpr int kMaxRouteAttempts = 3;
// The caller a file transfer request counts as for the logon rule.
constexpr char kSkiffCaller[] = "file transfer";
constexpr char kRcptCommand[] = "RCPT TO:";

std::vector<DirEntry> ListBase(const char* pattern) {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    return ListFiles(GetSettings()->BasePath, pattern);
}

// The user id a marker file names; "" when it names none that may be a path.
std::string MarkerUser(const std::string& fileName) {
    const size_t suffix = sizeof(kSkiffGetSuffix) - 1;
    if (fileName.size() <= suffix) return {};
    std::string user = fileName.substr(0, fileName.size() - suffix);
    return IsValidUserId(user) ? user : std::string();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Routes the file's envelope recipients; false when delivery failed.
bool RouteQueueFile(const std::string& path) {
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return false;
    QueueEnvelope envelope;
    bool ok = true;
    if (ReadQueueEnvelope(file, envelope)) {
        Router router;
        router.SetSender(envelope.sender);
        for (const std::string& command : envelope.commands) {
            if (::strncasecmp(command.c_str(), kRcptCommand, sizeof(kRcptCommand) - 1) != 0) break;
            // The other side's outgoing queue holds mail for the Internet:
            // only addresses of ours are resolved here, the rest is sent on.
            const std::string address = SkiffRecipient(command);
            if (IsLocalAddress(address, true, -1, 0, kForwardedLocal, true))
                router.AddRecipient(address, false, true, 0, -1, true, true);
            else
                router.ForceRecipient(address, true);
        }
        QueueFileType type = QueueFileType::Remote;
        router.SetSubject(file, type);
        ok = router.DeliverFile(file, type);
    }
    file.Close();
    return ok;
}

void RetakeGrant(const std::string& usePath, const std::string& name) {
    std::string answer;
    if (!ReadWholeFile(usePath, answer) || answer.empty() || answer[0] == 0) return;
    auto users = GetUsers();
    const UserRecord* user = users->FindUser(name);
    if (user != nullptr && !IsMailboxLocked(user->UserId) && LockMailbox(*user))
        LogPrintf(3, t::kLocking, name.c_str());
}

}  // namespace

std::string SkiffRecipient(std::string_view command) {
    command.remove_prefix(std::min(command.size(), sizeof(kRcptCommand) - 1));
    const size_t open = command.find('<');
    if (open != std::string_view::npos) {
        const size_t close = command.find('>', open + 1);
        if (close == std::string_view::npos) return {};
        return std::string(command.substr(open + 1, close - open - 1));
    }
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
    while (!command.empty() && (command.back() == ' ' || command.back() == '\t' || command.back() == '\r'))
        command.remove_suffix(1);
    return std::string(command);
}

void SkiffServeRequests() {
    const std::string base = GetSettings()->BasePath;
    for (const DirEntry& e : ListBase("*.GET")) {
        const std::string name = MarkerUser(e.name);
        if (e.isDir || name.empty()) continue;
        const std::string getPath = SkiffMarkerPath(base, name, kSkiffGetSuffix);
        const std::string usePath = SkiffMarkerPath(base, name, kSkiffUseSuffix);
        const int64_t age = SkiffFileAgeMs(getPath);
        if (age > kSkiffStaleMs) {
            // Its client died or lost the share: the release step then
            // gives the mailbox back.
            LogPrintf(0, t::kStaleGet, name.c_str(), static_cast<int>(age / 60000));
            ::unlink(getPath.c_str());
            continue;
        }
        if (Exists(usePath)) {
            // A grant outlives a restart of this server, which cleared the
            // mailbox locks: its client is still copying, so lock again.
            RetakeGrant(usePath, name);
            continue;
        }
        LogPrintf(1, t::kFoundGet, name.c_str());
        std::string request;
        if (!ReadWholeFile(getPath, request)) continue;
        auto users = GetUsers();
        const UserRecord* user = users->FindUser(name);
        // A request is a logon like any other: guesses are slowed by the
        // one rule, and a pending delay is answered later, unchecked.
        if (!logon::Check(user != nullptr ? std::string_view(user->UserId) : "", kSkiffCaller)) continue;
        bool granted = false;
        const bool matches = user != nullptr && SkiffRequestMatches(request, user->UserId, user->Password);
        if (matches) {
            logon::Succeeded(user->UserId, kSkiffCaller);
        } else {
            logon::Failed(user != nullptr ? std::string_view(user->UserId) : "", kSkiffCaller);
        }
        if (matches) {
            if (!LockMailbox(*user)) {
                // Busy (a POP3 session has it): no answer now, maybe later.
                LogPrintf(3, t::kCantLock, name.c_str());
                continue;
            }
            granted = true;
            LogPrintf(3, t::kLocking, name.c_str());
            StatusPrintf(t::kStatusLocking, name.c_str());
        }
        if (!DurableWriteFile(usePath, std::string(1, granted ? '\1' : '\0'), kSkiffFileMode) &&
            granted)
            UnlockMailbox(*user);
    }
}

void SkiffReleaseMailboxes() {
    const std::string base = GetSettings()->BasePath;
    for (const DirEntry& e : ListBase("*.USE")) {
        const std::string name = MarkerUser(e.name);
        if (e.isDir || name.empty()) continue;
        const std::string usePath = SkiffMarkerPath(base, name, kSkiffUseSuffix);
        if (Exists(SkiffMarkerPath(base, name, kSkiffGetSuffix))) continue;
        LogPrintf(1, t::kFoundUse, name.c_str());
        std::string answer;
        if (!ReadWholeFile(usePath, answer)) continue;
        auto users = GetUsers();
        const UserRecord* user = users->FindUser(name);
        if (!answer.empty() && answer[0] != 0 && user != nullptr) {
            UnlockMailbox(*user);
            LogPrintf(3, t::kUnlocking, name.c_str());
            StatusPrintf(t::kStatusUnlocking, name.c_str());
            std::lock_guard<std::recursive_mutex> store(StoreLock());
            const int32_t before = WaitingCount(user->UserId);
            const int32_t now = RecountUserWaiting(*user);
            if (now != before) {
                // The total moves by the difference; the user keeps the recount.
                ModifyIncomingCount(user->UserId, now - before);
                SetWaitingCount(user->UserId, now);
            }
        }
        ::unlink(usePath.c_str());
        FsyncDirectoryOf(usePath);
    }
}

bool SkiffRouteQueued() {
    // Files whose delivery failed: tried again on later passes, then put aside.
    static std::map<std::string, int> failures;
    const std::string queueDir = OutQueueDir();
    std::vector<DirEntry> files;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        files = ListFiles(queueDir, "PQ*.TMP");
    }
    for (const DirEntry& e : files) {
        if (e.isDir) continue;
        const std::string path = JoinPath(queueDir, e.name);
        StatusPrintf("%s", t::kStatusProcessing);
        // Every copy is named together, and the file goes right after: the
        // narrowest window in which a crash could route it twice.
        NamingBatch batch;
        bool routed = RouteQueueFile(path);
        routed = routed ? batch.Name() : (batch.Discard(), false);
        if (routed) {
            failures.erase(e.name);
            DisposeFile(path);
            return true;
        }
        LogPrintf(-1, t::kRouteFailed, path.c_str());
        if (++failures[e.name] >= kMaxRouteAttempts) {
            failures.erase(e.name);
            const std::string aside = ArchiveName(path, 'A');
            if (::rename(path.c_str(), aside.c_str()) == 0) FsyncDirectoryOf(aside);
        }
        return false;
    }
    return false;
}

}  // namespace qelta
