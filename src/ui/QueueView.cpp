// QueueView - reading and deleting queue files for the console.
#include "ui/QueueView.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "platform/FileSystem.h"
#include "router/HeaderRewrite.h"
#include "router/QueueFile.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"
#include "store/UserList.h"
#include "store/UserState.h"
#include "ui/ConsolePaths.h"

namespace qelta {

namespace {

constexpr size_t kHeaderReadBytes = 64 * 1024;
constexpr size_t kEnvelopeReadBytes = 2 * 1024 * 1024;
constexpr size_t kRecipientTextMax = 50;
constexpr size_t kOutgoingHeaderMax = 256 * 1024;
constexpr size_t kFieldNameMax = 100;
constexpr size_t kFieldLineMax = 1000;
constexpr size_t kShortFieldName = 19;
constexpr size_t kLongNameIndent = 8;
constexpr uint32_t kQueueLockWaitMs = 1000;
constexpr uint32_t kQueueLockPollMs = 20;

// Reads up to max bytes from offset; false when the file cannot be opened.
bool ReadPart(const std::string& path, uint64_t offset, size_t max, std::string& out, uint64_t* fileSize) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (fileSize) *fileSize = end < 0 ? 0 : uint64_t(end);
    out.assign(max, '\0');
    size_t got = 0;
    while (got < max) {
        ssize_t n = ::pread(fd, out.data() + got, max - got, off_t(offset + got));
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

std::string RestOfLine(std::string_view line, size_t from) {
    std::string_view rest = line.substr(from);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
}

// Calls f on each header line (up to the first empty line), line ends off.
template <class F>
void ForEachHeaderLine(std::string_view text, F f) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        f(line);
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

struct Listed {
    std::string name;
    uint64_t size = 0;
    int64_t timeMs = 0;
};

const UserRecord* FindStored(const UserList& users, std::string_view id) {
    std::ptrdiff_t i = users.IndexOf(id);
    return i < 0 ? nullptr : &users.Records()[size_t(i)];
}

// The queue's directory and listing; false when the queue is gone.
bool ListFilesOf(const std::string& queue, std::string& dir, std::vector<Listed>& out) {
    out.clear();
    if (queue == kOutQueueName) {
        dir = OutQueueDir();
        if (dir.empty()) return false;
        for (DirEntry& e : ListFiles(dir, kQueuePattern)) {
            if (!e.isDir) out.push_back({std::move(e.name), e.size, e.mtimeMs});
        }
        return true;
    }
    auto users = GetUsers();
    const UserRecord* rec = FindStored(*users, queue);
    if (!rec) return false;
    dir = ExistingMailboxPath(*rec);
    if (dir.empty()) return true;  // no mailbox yet: nothing waiting
    for (DirEntry& e : ListFiles(dir, kMessagePattern)) {
        if (!e.isDir) out.push_back({std::move(e.name), e.size, e.mtimeMs});
    }
    return true;
}

// The listed file's path, "" when it is not in the listing.
std::string ListedPath(const std::string& queue, const std::string& file) {
    if (!IsSafeFileName(file)) return {};
    std::string dir;
    std::vector<Listed> files;
    if (!ListFilesOf(queue, dir, files)) return {};
    for (const Listed& l : files) {
        if (l.name == file) return JoinPath(dir, l.name);
    }
    return {};
}

uint64_t TextOffset(const std::string& path, bool outgoing) {
    if (!outgoing) return kLocalTextOffset;
    std::string head;
    if (!ReadPart(path, 0, kEnvelopeReadBytes, head, nullptr)) return 0;
    QueueFileLayout layout = LocateMessageText(head, QueueFileType::Remote);
    return layout.textOffset;
}

}  // namespace

std::vector<QueueCount> QueueSummary() {
    std::vector<QueueCount> out;
    auto users = GetUsers();
    out.reserve(users->Size() + 1);
    for (const UserRecord& u : users->Records()) out.push_back({u.UserId, WaitingCount(u.UserId)});
    out.push_back({kOutQueueName, OutgoingCount()});
    return out;
}

bool ResolveQueue(std::string_view name, std::string& stored) {
    if (name == kOutQueueName) {
        stored = kOutQueueName;
        return true;
    }
    auto users = GetUsers();
    const UserRecord* rec = FindStored(*users, name);
    if (!rec) return false;
    stored = rec->UserId;
    return true;
}

QueueRow MailboxRowTexts(std::string_view data) {
    QueueRow row{"", "<Unknown>", "<No Subject>", "<Unknown>", 0, 0};
    if (data.size() <= kLocalTextOffset) return row;
    ForEachHeaderLine(data.substr(kLocalTextOffset), [&](std::string_view line) {
        if (StartsWithNoCase(line, "Subject:")) row.subject = RestOfLine(line, 8);
        else if (StartsWithNoCase(line, "From:")) row.party = RestOfLine(line, 5);
        else if (StartsWithNoCase(line, "Date:")) row.sent = RestOfLine(line, 5);
    });
    return row;
}

QueueRow OutgoingRowTexts(std::string_view data) {
    QueueRow row{"", "", "<No Subject>", "<Unknown>", 0, 0};
    QueueEnvelope env;
    if (!ParseQueueEnvelope(data, env)) return row;
    for (const std::string& c : env.commands) {
        if (!StartsWithNoCase(c, "RCPT TO:")) continue;
        std::string_view a = std::string_view(c).substr(8);
        while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
        if (!a.empty() && a.front() == '<') a.remove_prefix(1);
        if (!a.empty() && a.back() == '>') a.remove_suffix(1);
        if (!row.party.empty()) row.party += ", ";
        row.party += a;
        if (row.party.size() > kRecipientTextMax) {
            row.party = row.party.substr(0, kRecipientTextMax) + "...";
            break;
        }
    }
    if (env.textOffset < data.size()) {
        ForEachHeaderLine(data.substr(env.textOffset), [&](std::string_view line) {
            if (StartsWithNoCase(line, "Subject:")) row.subject = RestOfLine(line, 8);
            else if (StartsWithNoCase(line, "Date:")) row.sent = RestOfLine(line, 5);
        });
    }
    return row;
}

bool ListQueue(const std::string& queue, size_t offset, size_t limit, bool newestFirst, QueuePage& out) {
    out = QueuePage{};
    out.outgoing = queue == kOutQueueName;
    std::string dir;
    std::vector<Listed> files;
    if (!ListFilesOf(queue, dir, files)) return false;
    out.total = files.size();
    if (out.outgoing) {
        out.locked = !SmtpQueueLock().try_lock();
        if (!out.locked) SmtpQueueLock().unlock();
    } else {
        out.locked = IsMailboxLocked(queue);
    }
    if (newestFirst) std::reverse(files.begin(), files.end());
    for (size_t i = offset; i < files.size() && out.rows.size() < limit; ++i) {
        const Listed& l = files[i];
        std::string head;
        QueueRow row;
        bool read;
        {
            // Held while the row is read, so the file is not taken away
            // half-way (every rename and deletion happens under it).
            std::lock_guard<std::recursive_mutex> lock(StoreLock());
            read = ReadPart(JoinPath(dir, l.name), 0, out.outgoing ? kEnvelopeReadBytes : kHeaderReadBytes,
                            head, nullptr);
        }
        if (read) {
            row = out.outgoing ? OutgoingRowTexts(head) : MailboxRowTexts(head);
        } else {
            row = QueueRow{"", "***Busy***", "***Busy***", "***Busy***", 0, 0};
        }
        row.file = l.name;
        row.timeMs = l.timeMs;
        const uint64_t skip = out.outgoing ? 0 : kLocalTextOffset;
        row.size = l.size > skip ? l.size - skip : 0;
        out.rows.push_back(std::move(row));
    }
    return true;
}

std::string FormatOutgoingHeader(std::string_view header) {
    struct Field {
        std::string name;
        std::vector<std::string> lines;  // the first line's value, then continuations
    };
    std::vector<Field> fields;
    while (!header.empty()) {
        size_t nl = header.find('\n');
        std::string_view line = header.substr(0, nl);
        header = nl == std::string_view::npos ? std::string_view{} : header.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (continuation && !fields.empty()) {
            fields.back().lines.emplace_back(line);
            continue;
        }
        size_t colon = line.find(':');
        Field f;
        f.name = std::string(line.substr(0, colon));
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        f.lines.emplace_back(value);
        fields.push_back(std::move(f));
    }
    std::string out;
    for (Field& f : fields) {
        std::vector<std::string> lines = std::move(f.lines);
        if (IsAddressField(f.name)) {
            std::string value;
            for (const std::string& l : lines) value += (value.empty() ? "" : " ") + l;
            MapReplyAddressHeader(f.name, value);
            lines.clear();
            std::string_view rest = value;
            while (true) {
                size_t nl = rest.find('\n');
                std::string_view piece = rest.substr(0, nl);
                while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
                lines.emplace_back(piece);
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
        }
        const std::string name = f.name.substr(0, kFieldNameMax);
        const std::string indent(name.size() <= kShortFieldName ? name.size() + 2 : kLongNameIndent, ' ');
        out += name + ": " + lines[0].substr(0, kFieldLineMax) + "\r\n";
        for (size_t i = 1; i < lines.size(); ++i) out += indent + lines[i].substr(0, kFieldLineMax) + "\r\n";
    }
    return out;
}

QueueResult ReadMessagePage(const std::string& queue, const std::string& file, uint64_t offset,
                            uint64_t limit, MessagePage& out) {
    out = MessagePage{};
    std::string stored;
    if (!ResolveQueue(queue, stored)) return QueueResult::NoQueue;
    const std::string path = ListedPath(stored, file);
    if (path.empty()) return QueueResult::NoFile;
    const uint64_t start = TextOffset(path, stored == kOutQueueName);
    // An outgoing file's header is shown rewritten; its body as stored.
    std::string shownHeader;
    uint64_t bodyStart = start;
    if (stored == kOutQueueName) {
        std::string head;
        if (!ReadPart(path, start, kOutgoingHeaderMax, head, nullptr)) return QueueResult::NoFile;
        size_t end = head.find("\r\n\r\n");
        size_t skip = 4;
        if (size_t lf = head.find("\n\n"); lf < end) {
            end = lf;
            skip = 2;
        }
        if (end != std::string::npos) {
            shownHeader = FormatOutgoingHeader(std::string_view(head).substr(0, end)) + "\r\n";
            bodyStart = start + end + skip;
        }
    }
    uint64_t size = 0;
    std::string text;
    if (offset < shownHeader.size()) text = shownHeader.substr(size_t(offset), size_t(limit));
    const uint64_t bodyFrom = offset > shownHeader.size() ? offset - shownHeader.size() : 0;
    std::string body;
    if (!ReadPart(path, bodyStart + bodyFrom, size_t(limit - text.size()), body, &size)) return QueueResult::NoFile;
    text += body;
    out.total = shownHeader.size() + (size > bodyStart ? size - bodyStart : 0);
    out.offset = std::min(offset, out.total);
    out.text = std::move(text);
    return QueueResult::Ok;
}

QueueResult DeleteMessage(const std::string& queue, const std::string& file, const std::string& admin) {
    std::string stored;
    if (!ResolveQueue(queue, stored)) return QueueResult::NoQueue;
    if (!IsSafeFileName(file)) return QueueResult::NoFile;
    if (stored == kOutQueueName) {
        if (!LockWithin(SmtpQueueLock(), kQueueLockWaitMs, kQueueLockPollMs)) return QueueResult::Locked;
        std::lock_guard<std::recursive_mutex> held(SmtpQueueLock(), std::adopt_lock);
        const std::string path = ListedPath(stored, file);
        if (path.empty()) return QueueResult::NoFile;
        if (!DisposeFile(path)) return QueueResult::Failed;
        ModifyOutgoingCount(-1);
        LogPrintf(0, "Console: %.32s deleted %.100s from %.100s\n", admin.c_str(), file.c_str(), stored.c_str());
        return QueueResult::Ok;
    }
    auto users = GetUsers();
    const UserRecord* rec = FindStored(*users, stored);
    if (!rec) return QueueResult::NoQueue;
    // The lock a POP3 session takes: a mailbox open in a session is left alone.
    if (!LockMailbox(*rec)) return QueueResult::Locked;
    struct Unlock {
        const UserRecord& r;
        ~Unlock() { UnlockMailbox(r); }
    } unlock{*rec};
    const std::string path = ListedPath(stored, file);
    if (path.empty()) return QueueResult::NoFile;
    if (!DisposeFile(path)) return QueueResult::Failed;
    ModifyIncomingCount(rec->UserId, -1);
    LogPrintf(0, "Console: %.32s deleted %.100s from %.100s\n", admin.c_str(), file.c_str(), stored.c_str());
    return QueueResult::Ok;
}

}  // namespace qelta
