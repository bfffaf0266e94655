// UidlStore - reading, writing and journalling the UIDL store.
#include "clients/UidlStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "clients/FileTime.h"
#include "clients/Pop3ClientTexts.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"
#include "store/UserList.h"
#include "core/Locks.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr uint32_t kMarker = 0xFFFFFFFFu;
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderV1 = 12;
constexpr size_t kRecordV0 = 12;
constexpr size_t kRecordV1 = 20;

std::string BaseFile(const char* name0, const char* nameN, uint32_t id) {
    char name[40];
    if (id == 0)
        std::snprintf(name, sizeof name, "%s", name0);
    else
        std::snprintf(name, sizeof name, nameN, static_cast<int>(id));
    return JoinPath(GetSettings()->BasePath, name);
}

uint32_t Get32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint64_t Get64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(Get32(b, at)) | static_cast<uint64_t>(Get32(b, at + 4)) << 32;
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string UidlStorePath(uint32_t id) { return BaseFile(t::kStoreName0, t::kStoreNameN, id); }
std::string UidlBackupPath(uint32_t id) { return BaseFile(t::kBackupName0, t::kBackupNameN, id); }
std::string UidlJournalPath(uint32_t id) { return BaseFile(t::kJournalName0, t::kJournalNameN, id); }
std::string RetrievalRequestPath(uint32_t id) {
    return BaseFile(t::kRequestName0, t::kRequestNameN, id);
}
std::string RetrievalWorkPath(uint32_t id) {
    return BaseFile(t::kRequestWorkName0, t::kRequestWorkNameN, id);
}

bool ParseUidlStore(std::string_view bytes, uint64_t now, std::vector<UidlEntry>& entries,
                    int32_t& badRecord) {
    entries.clear();
    badRecord = -1;
    if (bytes.size() < 4) return false;
    uint32_t version = 0;
    uint32_t count = Get32(bytes, 0);
    size_t at = 4;
    if (count == kMarker) {
        if (bytes.size() < kHeaderV1) return false;
        version = Get32(bytes, 4);
        count = Get32(bytes, 8);
        at = kHeaderV1;
    }
    if (version > kVersion) return true;   // a format we do not know: no entries
    const size_t record = version == 0 ? kRecordV0 : kRecordV1;
    // Every record takes at least its fixed part and one NUL: a count the
    // file cannot hold is damage, not a reason to allocate.
    if (count > (bytes.size() - at) / (record + 1)) return false;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        badRecord = static_cast<int32_t>(i);
        if (bytes.size() - at < record) return false;
        UidlEntry e;
        e.firstTime = Get64(bytes, at);
        e.lastTime = version == 0 ? now : Get64(bytes, at + 8);
        const uint32_t length = Get32(bytes, at + record - 4);
        at += record;
        if (length == 0 || length > bytes.size() - at) return false;
        std::string_view text = bytes.substr(at, length);
        at += length;
        // The length counts the NUL; text after an early NUL is not the id.
        const size_t nul = text.find('\0');
        e.uidl.assign(text.substr(0, nul));
        entries.push_back(std::move(e));
    }
    badRecord = -1;
    return true;
}

std::string SerializeUidlStore(const std::vector<UidlEntry>& entries) {
    std::string out;
    Put32(out, kMarker);
    Put32(out, kVersion);
    Put32(out, static_cast<uint32_t>(entries.size()));
    for (const UidlEntry& e : entries) {
        Put64(out, e.firstTime);
        Put64(out, e.lastTime);
        Put32(out, static_cast<uint32_t>(e.uidl.size() + 1));
        out.append(e.uidl);
        out.push_back('\0');
    }
    return out;
}

bool ReadUidlFile(const MailServerConfig& server, std::vector<UidlEntry>& entries) {
    entries.clear();
    const std::string path = UidlStorePath(server.ServerID);
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        const uint32_t err = GetLastError();
        if (err == 2 || err == 0) return true;
        const std::string text = ErrorText(err);
        AdminAlert(false, t::kStrClientProblem, t::kStrUidlOpenError, server.Name.c_str(),
                   static_cast<int>(server.ServerID), text.c_str());
        LogPrintf(-1, t::kUidlOpenError, server.Name.c_str(), static_cast<int>(server.ServerID),
                  text.c_str());
        return false;
    }
    int32_t bad = -1;
    if (ParseUidlStore(bytes, LocalFileTimeNow(), entries, bad)) return true;
    entries.clear();
    const std::string backup = UidlBackupPath(server.ServerID);
    AdminAlert(false, t::kStrClientProblem, t::kStrUidlReadError, server.Name.c_str(),
               static_cast<int>(server.ServerID), static_cast<int>(bad), backup.c_str());
    LogPrintf(-1, t::kUidlReadError, server.Name.c_str(), static_cast<int>(server.ServerID),
              backup.c_str());
    // The damaged store is kept for the administrator; the next session
    // starts without one.
    ::unlink(backup.c_str());
    DurableRename(path, backup);
    return false;
}

bool WriteUidlFile(const MailServerConfig& server, std::vector<UidlEntry>& entries,
                   const std::vector<ServerMessage>& table) {
    LogPrintf(2, t::kWritingUidl, static_cast<int>(server.ServerID));
    auto settings = GetSettings();
    const uint64_t now = LocalFileTimeNow();
    std::unordered_map<std::string_view, size_t> stored;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].seen = false;
        stored.emplace(entries[i].uidl, i);   // the first of equal ids wins
    }
    std::vector<UidlEntry> out;
    for (const ServerMessage& m : table) {
        if (!m.known || m.deleted) continue;
        UidlEntry e;
        e.uidl = m.uidl;
        e.firstTime = m.queried ? AddFileTimeDays(now, settings->QueryDownloadDelay) : now;
        e.lastTime = now;
        auto it = stored.find(m.uidl);
        if (it != stored.end()) {
            e.firstTime = entries[it->second].firstTime;
            entries[it->second].seen = true;
        }
        if (m.downloadedNow) e.firstTime = now;
        out.push_back(std::move(e));
    }
    const uint64_t keepAfter =
        AddFileTimeDays(now, -static_cast<int64_t>(settings->HoldObsoleteUIDLs));
    for (const UidlEntry& e : entries) {
        if (e.seen) continue;
        if (e.lastTime >= keepAfter) {
            out.push_back(e);
            LogPrintf(3, t::kKeepingObsolete, e.uidl.c_str());
        } else {
            LogPrintf(3, t::kRemovingObsolete, e.uidl.c_str());
        }
    }
    const std::string path = UidlStorePath(server.ServerID);
    if (!DurableWriteFile(path, SerializeUidlStore(out), 0600)) {
        LogPrintf(-1, t::kUidlWriteFailed, path.c_str(), ErrorText(GetLastError()).c_str());
        return false;
    }
    return true;
}

void DeleteUidlFile(const MailServerConfig& server) {
    ::unlink(UidlStorePath(server.ServerID).c_str());
    DeleteUidlJournal(server);
}

namespace {

bool AppendJournal(const MailServerConfig& server, const std::string& line, bool sync,
                   std::string_view uidl) {
    const std::string path = UidlJournalPath(server.ServerID);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    if (ok && sync) ok = FsyncFile(fd);
    if (!ok) {
        SetLastErrorFromErrno();
        LogPrintf(-1, t::kRoutedJournalFailed, std::string(uidl).c_str(),
                  ErrorText(GetLastError()).c_str());
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

bool ParseHex(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 16) return false;
    out = 0;
    for (char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        out = out << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

std::vector<std::string_view> Split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    size_t at = 0;
    for (;;) {
        const size_t next = s.find(by, at);
        out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) return out;
        at = next + 1;
    }
}

// Whether the mailbox of user holds a message file with this number.
bool MailboxHolds(std::string_view userId, uint32_t number) {
    auto users = GetUsers();
    const UserRecord* user = users ? users->FindUser(userId) : nullptr;
    if (!user) return false;
    std::string dir;
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        dir = MakeMailbox(*user);
    }
    if (dir.empty()) return false;
    for (const DirEntry& e : ListFiles(dir, "*.TMP")) {
        if (e.isDir) continue;
        const int fd = ::open(JoinPath(dir, e.name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        uint8_t b[4];
        const bool read = ::read(fd, b, 4) == 4;
        ::close(fd);
        const uint32_t n = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        if (read && n == number) return true;
    }
    return false;
}

}  // namespace

bool JournalPendingUidl(const MailServerConfig& server, uint32_t number, uint64_t firstTime,
                        std::string_view uidl, const std::vector<std::string>& users) {
    char head[48];
    std::snprintf(head, sizeof head, "P%08x %016" PRIx64 " ", number, firstTime);
    std::string line = head;
    line.append(uidl.substr(0, 100));
    line.push_back(' ');
    for (size_t i = 0; i < users.size(); ++i) {
        if (i) line.push_back('/');   // never part of a user id
        line.append(users[i]);
    }
    line.push_back('\n');
    return AppendJournal(server, line, true, uidl);
}

bool JournalRoutedUidl(const MailServerConfig& server, uint64_t firstTime, std::string_view uidl,
                       bool sync) {
    char head[24];
    std::snprintf(head, sizeof head, "%016" PRIx64 " ", firstTime);
    std::string line = head;
    line.append(uidl.substr(0, 100));
    line.push_back('\n');
    return AppendJournal(server, line, sync, uidl);
}

void MergeUidlJournal(const MailServerConfig& server, uint64_t now,
                      std::vector<UidlEntry>& entries,
                      std::unordered_map<std::string, std::vector<std::string>>* partial) {
    std::string bytes;
    if (!ReadWholeFile(UidlJournalPath(server.ServerID), bytes)) return;
    struct Pending {
        uint32_t number;
        uint64_t first;
        std::string uidl;
        std::vector<std::string> users;
    };
    std::vector<Pending> pending;
    std::vector<std::pair<uint64_t, std::string>> done;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;   // torn by a crash
        std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        const bool isPending = !line.empty() && line[0] == 'P';
        if (isPending) line.remove_prefix(1);
        const std::vector<std::string_view> f = Split(line, ' ');
        uint64_t first = 0, number = 0;
        if (isPending) {
            if (f.size() < 3 || !ParseHex(f[0], number) || number > 0xFFFFFFFFu ||
                !ParseHex(f[1], first) || f[2].empty())
                continue;
            Pending p{static_cast<uint32_t>(number), first, std::string(f[2]), {}};
            if (f.size() > 3) {
                // The users are the rest of the line: an id may hold spaces.
                const size_t usersAt = f[0].size() + f[1].size() + f[2].size() + 3;
                for (std::string_view u : Split(line.substr(usersAt), '/'))
                    if (!u.empty()) p.users.emplace_back(u);
            }
            pending.push_back(std::move(p));
        } else {
            if (f.size() != 2 || f[0].size() != 16 || !ParseHex(f[0], first) || f[1].empty())
                continue;
            done.emplace_back(first, std::string(f[1]));
        }
    }
    std::unordered_map<std::string, size_t> have;
    for (size_t i = 0; i < entries.size(); ++i) have.emplace(entries[i].uidl, i);
    auto add = [&](uint64_t first, const std::string& uidl) {
        if (have.count(uidl)) return;
        UidlEntry e;
        e.firstTime = first;
        e.lastTime = now;
        e.uidl = uidl;
        have.emplace(uidl, entries.size());
        entries.push_back(std::move(e));
    };
    for (const auto& [first, uidl] : done) add(first, uidl);
    // A message may have been fetched again after a crash: its users hold
    // the copy of one pending line or another.
    std::unordered_map<std::string, std::vector<std::string>> holders;
    std::vector<std::string> order;
    for (const Pending& p : pending) {
        if (have.count(p.uidl) || p.users.empty()) continue;
        bool all = true;
        auto [it, fresh] = holders.try_emplace(p.uidl);
        if (fresh) order.push_back(p.uidl);
        for (const std::string& u : p.users) {
            const bool holds = MailboxHolds(u, p.number);
            all = all && holds;
            if (holds) it->second.push_back(u);
        }
        if (all) add(p.first, p.uidl);
    }
    if (!partial) return;
    for (const std::string& uidl : order) {
        std::vector<std::string>& users = holders[uidl];
        if (!have.count(uidl) && !users.empty()) (*partial)[uidl] = std::move(users);
    }
}

void DeleteUidlJournal(const MailServerConfig& server) {
    const std::string path = UidlJournalPath(server.ServerID);
    if (::unlink(path.c_str()) == 0) FsyncDirectoryOf(path);
}

}  // namespace qelta
