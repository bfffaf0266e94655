// SkiffClient - see SkiffClient.h.
#include "clients/SkiffClient.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "clients/SkiffFiles.h"
#include "clients/SkiffTexts.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/String.h"
#include "core/StringList.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "servers/SmtpData.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/StoreNames.h"
#include "store/UniqueId.h"
#include "store/UserList.h"
#include "router/QueueFile.h"

namespace qelta {
namespace {

namespace t = skiff_text;

constexpr uint32_t kAnswerWaitMs = 60000;
constexpr uint32_t kAnswerPollMs = 500;

std::string ErrnoText(int error) {
    errno = error;
    SetLastErrorFromErrno();
    return LastErrorText();
}

// Renames without replacing; false with errno set.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------- receive

struct Receive {
    const MailServerConfig& entry;
    int number;                 // the entry's ServerID, for the alerts
    std::string remoteBase;
};

enum class Answer { Granted, Refused, Unreadable, Timeout, Shutdown };

Answer WaitForAnswer(const std::string& usePath, std::string& error) {
    for (uint32_t waited = 0;; waited += kAnswerPollMs) {
        std::string data;
        if (ReadWholeFile(usePath, data)) {
            if (data.empty()) {
                error = "empty answer";
                return Answer::Unreadable;
            }
            return data[0] != 0 ? Answer::Granted : Answer::Refused;
        }
        if (errno != ENOENT) {
            error = LastErrorText();
            return Answer::Unreadable;
        }
        if (waited >= kAnswerWaitMs) return Answer::Timeout;
        if (ShuttingDown()) return Answer::Shutdown;
        GetClock().SleepMs(kAnswerPollMs);
    }
}

// Counts a whole local copy into the mailbox, once its remote source is
// gone: the remote file first, so the message is never in both places.
bool NameReceivedCopy(const UserRecord& user, const std::string& localDir,
                      const std::string& remoteDir, const std::string& copyName) {
    const std::string copy = JoinPath(localDir, copyName);
    const std::string remote = JoinPath(remoteDir, copyName.substr(2));
    if (::unlink(remote.c_str()) == 0) {
        FsyncDirectoryOf(remote);
    } else if (errno != ENOENT) {
        LogPrintf(0, t::kRemoteDeleteFailed, remote.c_str(), ErrnoText(errno).c_str());
        return false;
    }
    std::string named;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        named = RenameToFreeName(copy, "I");
        if (!named.empty()) ModifyIncomingCount(user.UserId, +1);
    }
    if (named.empty()) {
        const std::string error = LastErrorText();
        LogPrintf(-1, t::kLocalWriteFailed, copy.c_str(), error.c_str());
        return false;
    }
    FsyncDirectoryOf(named);
    return true;
}

// Copies one remote message to a whole local copy under its "~S" name.
// False (alerted) when the local side failed: the remote file stays.
bool CopyOne(const Receive& r, const std::string& localDir, const std::string& remote,
             const std::string& name, uint64_t& copied) {
    const std::string partial = MakeTempFile(localDir, kPartialPrefix);
    std::string error;
    bool ok = !partial.empty();
    if (ok) {
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CLOEXEC);
        const uint32_t id = NextUniqueId();
        const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                  static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
        ok = fd >= 0 && id != 0 && ::write(fd, bytes, 4) == 4;
        if (!ok) SetLastErrorFromErrno();
        ok = ok && SkiffCopyInto(remote, kLocalTextOffset, fd, &copied);
        if (fd >= 0 && ::close(fd) != 0 && ok) {
            SetLastErrorFromErrno();
            ok = false;
        }
        const std::string received = JoinPath(localDir, kSkiffReceivedPrefix + name);
        if (ok && !RenameNoReplace(partial, received)) {
            SetLastErrorFromErrno();
            ok = false;
        }
        // The copy must survive a crash before its source may go.
        ok = ok && FsyncDirectoryOf(received);
        if (!ok) {
            error = LastErrorText();
            ::unlink(partial.c_str());
        }
    } else {
        error = LastErrorText();
    }
    if (!ok) {
        const std::string path = partial.empty() ? localDir : partial;
        LogPrintf(-1, t::kLocalWriteFailed, path.c_str(), error.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrLocalFile, r.entry.Name.c_str(), r.number,
                   path.c_str(), error.c_str());
    }
    return ok;
}

void TransferMailbox(const Receive& r, const UserRecord& user, const std::string& getPath) {
    std::string localDir;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        localDir = MakeMailbox(user);
    }
    if (localDir.empty()) {
        const std::string error = LastErrorText();
        LogPrintf(-1, t::kLocalWriteFailed, user.UserId.c_str(), error.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrLocalFile, r.entry.Name.c_str(), r.number,
                   user.UserId.c_str(), error.c_str());
        return;
    }
    const std::string remoteDir = SkiffSubdirectory(r.remoteBase, user.UserId);
    // Copies an interrupted run made whole: their sources go, they are named.
    for (const DirEntry& e : ListFiles(localDir, std::string(kSkiffReceivedPrefix) + "I*.TMP")) {
        if (!e.isDir && NameReceivedCopy(user, localDir, remoteDir, e.name))
            LogPrintf(3, t::kFinishedCopy, e.name.c_str());
    }
    LogPrintf(3, t::kStartRetrieving, remoteDir.c_str());
    const std::vector<DirEntry> files = ListFiles(remoteDir, kMessagePattern);
    if (files.empty()) LogPrintf(3, "%s", t::kNoFiles);
    uint32_t number = 0;
    for (const DirEntry& e : files) {
        if (e.isDir) continue;
        if (ShuttingDown()) break;
        ++number;
        const std::string remote = JoinPath(remoteDir, e.name);
        if (::access(remote.c_str(), R_OK) != 0) {
            LogPrintf(0, t::kRemoteOpenFailed, remote.c_str(), ErrnoText(errno).c_str());
            continue;
        }
        uint64_t copied = 0;
        if (!CopyOne(r, localDir, remote, e.name, copied)) break;
        StatusPrintf(t::kStatusGot, number, static_cast<unsigned long>(copied));
        LogPrintf(3, t::kTransferredReceive, remote.c_str());
        NameReceivedCopy(user, localDir, remoteDir, kSkiffReceivedPrefix + e.name);
        // The other side takes a request nobody touches for a dead client's.
        SkiffTouch(getPath);
    }
}

void ReceiveUser(const Receive& r, const std::string& userId) {
    auto users = GetUsers();
    const UserRecord* user = users->FindUser(userId);
    if (user == nullptr || !IsValidUserId(userId)) {
        StatusPrintf(t::kStatusBadUser, userId.c_str());
        LogPrintf(-1, t::kBadUser, userId.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrBadUser, r.entry.Name.c_str(), r.number,
                   userId.c_str());
        return;
    }
    StatusPrintf(t::kStatusGetting, user->UserId.c_str());
    const std::string getPath = SkiffMarkerPath(r.remoteBase, user->UserId, kSkiffGetSuffix);
    const std::string usePath = SkiffMarkerPath(r.remoteBase, user->UserId, kSkiffUseSuffix);
    // A request of an earlier run that was cut off is this client's own:
    // written again, it keeps the mailbox it may still hold.
    if (Exists(getPath)) LogPrintf(3, t::kGetKept, getPath.c_str());
    if (!DurableWriteFile(getPath, SkiffRequest(user->UserId, user->Password), kSkiffFileMode)) {
        const std::string error = LastErrorText();
        StatusPrintf("%s", t::kStatusRequestError);
        LogPrintf(-1, t::kGetCreateFailed, getPath.c_str(), error.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrGetCreate, r.entry.Name.c_str(), r.number,
                   getPath.c_str(), error.c_str());
        ::unlink(getPath.c_str());
        return;
    }
    LogPrintf(3, t::kGetWritten, getPath.c_str());
    LogPrintf(3, t::kWaitingUse, usePath.c_str());
    std::string error;
    switch (WaitForAnswer(usePath, error)) {
    case Answer::Granted:
        LogPrintf(3, t::kUsePresent, usePath.c_str());
        TransferMailbox(r, *user, getPath);
        break;
    case Answer::Refused:
        StatusPrintf(t::kStatusRefused, user->UserId.c_str());
        LogPrintf(-1, "%s", t::kRefused);
        AdminAlert(false, t::kStrSubject, t::kStrRefused, r.entry.Name.c_str(), r.number,
                   user->UserId.c_str(), usePath.c_str());
        break;
    case Answer::Unreadable:
        StatusPrintf("%s", t::kStatusAckError);
        LogPrintf(-1, t::kUseReadFailed, usePath.c_str(), error.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrUseRead, r.entry.Name.c_str(), r.number,
                   usePath.c_str(), error.c_str());
        break;
    case Answer::Timeout:
        StatusPrintf(t::kStatusTimeout, user->UserId.c_str());
        LogPrintf(-1, t::kTimeout, usePath.c_str());
        AdminAlert(false, t::kStrSubject, t::kStrTimeout, r.entry.Name.c_str(), r.number,
                   usePath.c_str());
        break;
    case Answer::Shutdown:
        break;
    }
    // Gone, the request tells the other side that this client is done.
    ::unlink(getPath.c_str());
    FsyncDirectoryOf(getPath);
}

// ---------------------------------------------------------------- send

// Copies the local file into the reserved remote part file and names it
// there; false with the last error set (the part file is left).
bool PlaceRemote(const std::string& local, const std::string& part, const std::string& prefix,
                 uint64_t& bytes) {
    const int fd = ::open(part.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = ::fchmod(fd, kSkiffFileMode) == 0;
    if (!ok) SetLastErrorFromErrno();
    ok = ok && SkiffCopyInto(local, 0, fd, &bytes);
    if (::close(fd) != 0 && ok) {
        SetLastErrorFromErrno();
        ok = false;
    }
    if (!ok) return false;
    const std::string named = RenameToFreeName(part, prefix);
    return !named.empty() && FsyncDirectoryOf(named);
}

// Files an interrupted run was sending: finished, or found named already.
void FinishSends(const std::string& queueDir, const std::string& target, const std::string& prefix) {
    for (const DirEntry& e : ListFiles(queueDir, std::string(kSkiffSendingPrefix) + "*.TMP")) {
        if (e.isDir) continue;
        const std::string sending = JoinPath(queueDir, e.name);
        const std::string part = JoinPath(target, e.name.substr(2));
        uint64_t bytes = 0;
        if (Exists(part) && !PlaceRemote(sending, part, prefix, bytes)) {
            LogPrintf(-1, t::kRemoteWriteFailed, part.c_str(), LastErrorText().c_str());
            continue;
        }
        // Without its part file the copy was named on the other side.
        LogPrintf(3, t::kFinishedCopy, sending.c_str());
        ::unlink(sending.c_str());
        FsyncDirectoryOf(sending);
    }
}

// False, said once for the whole entry, when the other side's directory
// cannot be used (a share that is not mounted, say).
bool Usable(const std::string& dir, const std::string& name, int number) {
    if (SkiffDirectoryUsable(dir)) return true;
    const std::string error = LastErrorText();
    StatusPrintf("%s", t::kStatusUnreachable);
    LogPrintf(-1, t::kUnreachable, dir.c_str(), error.c_str());
    AdminAlert(false, t::kStrSubject, t::kStrUnreachable, name.c_str(), number, dir.c_str(),
               error.c_str());
    return false;
}

}  // namespace

void SkiffReceive(int index) {
    auto settings = GetSettings();
    if (index < 0 || static_cast<size_t>(index) >= settings->MailServers.size()) return;
    const MailServerConfig& entry = settings->MailServers[static_cast<size_t>(index)];
    Receive r{entry, static_cast<int>(entry.ServerID), SkiffDirectory(entry.Pop3Server)};
    if (!Usable(r.remoteBase, entry.Name, r.number)) return;
    for (const String& item : SplitString(entry.AcceptDomains, ";")) {
        if (ShuttingDown()) break;
        String user = item;
        user.TrimLeft().TrimRight();
        if (!user.IsEmpty()) ReceiveUser(r, std::string(user.View()));
    }
}

void SkiffSend(int connection) {
    auto settings = GetSettings();
    if (connection < 0 || static_cast<size_t>(connection) >= settings->Connections.size()) return;
    const ConnectionConfig& conn = settings->Connections[static_cast<size_t>(connection)];
    std::vector<std::string> servers;
    for (const std::string& s : conn.SMTPServers)
        if (!s.empty()) servers.push_back(s);
    if (servers.size() != 1) {
        LogPrintf(-1, t::kNotOneServer, connection);
        return;
    }
    const std::string remoteBase = SkiffDirectory(servers.front());
    const std::string target = SkiffSubdirectory(remoteBase, kOutQueueDirName);
    if (!Usable(target, conn.Name, connection)) return;
    const std::string queueDir = OutQueueDir();
    const std::string prefix =
        std::string("PQ") + static_cast<char>('A' + VolumeSerialNumber(settings->BasePath) % 26);
    FinishSends(queueDir, target, prefix);
    std::vector<DirEntry> files;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        files = ListFiles(queueDir, kQueuePattern);
    }
    if (files.empty()) {
        LogPrintf(3, "%s", t::kNoFilesToSend);
        return;
    }
    uint32_t number = 0;
    for (const DirEntry& e : files) {
        if (e.isDir) continue;
        if (ShuttingDown()) break;
        ++number;
        const std::string local = JoinPath(queueDir, e.name);
        if (::access(local.c_str(), R_OK) != 0) continue;
        // The remote name is reserved first and the local file renamed after
        // it: from then on the local name says where its copy goes.
        const std::string part = MakeTempFile(target, kSkiffPartPrefix);
        if (part.empty()) {
            const std::string error = LastErrorText();
            LogPrintf(-1, t::kRemoteWriteFailed, target.c_str(), error.c_str());
            AdminAlert(false, t::kStrSubject, t::kStrRemoteFile, conn.Name.c_str(), connection,
                       target.c_str(), error.c_str());
            break;
        }
        const std::string sending = JoinPath(queueDir, kSkiffSendingPrefix + BaseName(part));
        {
            std::lock_guard<std::recursive_mutex> lock(StoreLock());
            if (::rename(local.c_str(), sending.c_str()) != 0) {
                ::unlink(part.c_str());
                continue;
            }
            ModifyOutgoingCount(-1);
        }
        FsyncDirectoryOf(sending);
        LogPrintf(3, t::kCopying, local.c_str(), part.c_str());
        uint64_t bytes = 0;
        if (!PlaceRemote(sending, part, prefix, bytes)) {
            const std::string error = LastErrorText();
            ::unlink(part.c_str());
            {
                std::lock_guard<std::recursive_mutex> lock(StoreLock());
                if (::rename(sending.c_str(), local.c_str()) == 0) ModifyOutgoingCount(+1);
            }
            FsyncDirectoryOf(local);
            LogPrintf(-1, t::kRemoteWriteFailed, part.c_str(), error.c_str());
            AdminAlert(false, t::kStrSubject, t::kStrRemoteFile, conn.Name.c_str(), connection,
                       part.c_str(), error.c_str());
            break;
        }
        StatusPrintf(t::kStatusSent, number, static_cast<unsigned long>(bytes));
        LogPrintf(3, t::kTransferredSend, local.c_str());
        ::unlink(sending.c_str());
        FsyncDirectoryOf(sending);
    }
}

}  // namespace qelta
