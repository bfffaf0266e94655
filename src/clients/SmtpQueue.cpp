// SmtpQueue - listing, disposing of and rewriting outgoing queue files.
#include "clients/SmtpQueue.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "clients/DomainFilters.h"
#include "clients/SmtpClientTexts.h"
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MessageFile.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

constexpr size_t kCopyBlock = 1 << 20;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies source from offset to its end onto fd.
bool CopyTail(int source, uint64_t offset, int fd) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::pread(source, block.data(), block.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(fd, block.data(), static_cast<size_t>(n))) return false;
        offset += static_cast<uint64_t>(n);
    }
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) == 0) return true;
        SetLastErrorFromErrno();
        return false;
    }

private:
    int fd_;
};

}  // namespace

std::vector<std::string> SendableQueueFiles(const std::string& queueDir,
                                            const std::vector<std::string>& filters,
                                            const std::set<std::string>& skip) {
    std::vector<std::string> out;
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    for (const DirEntry& e : ListFiles(queueDir, kQueuePattern)) {
        if (e.isDir) continue;
        const std::string path = JoinPath(queueDir, e.name);
        if (skip.count(path) != 0) continue;
        bool hasRefused = false;
        if (CheckDomainFilters(path, filters, hasRefused)) out.push_back(path);
    }
    return out;
}

namespace {

// Under StoreLock: the queue file leaves the queue, archived under its "A"
// name (bad) or "D" name (KeepFiles), else deleted.
void Unqueue(const std::string& path, bool bad) {
    if (bad || GetSettings()->KeepFiles) {
        const std::string archive = ArchiveName(path, bad ? 'A' : 'D');
        // rename replaces an older archive of the same name in one step.
        if (::rename(path.c_str(), archive.c_str()) != 0) {
            SetLastErrorFromErrno();
            LogPrintf(-1, text::kArchiveFailed, LastErrorText().c_str());
            if (::unlink(path.c_str()) != 0) SetLastErrorFromErrno();
        }
    } else if (::unlink(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        LogPrintf(-1, text::kDeleteFailed, LastErrorText().c_str());
    }
}

}  // namespace

void DisposeQueueFile(CFile& file, bool bad, bool count) {
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        const std::string path(file.Path().c_str());
        file.Close();
        Unqueue(path, bad);
    }
    if (count) ModifyOutgoingCount(-1);
}

void RemoveQueueFile(const std::string& path, bool count) {
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        Unqueue(path, false);
    }
    if (count) ModifyOutgoingCount(-1);
}

QueueReplacement::QueueReplacement() = default;
QueueReplacement::~QueueReplacement() { Discard(); }

bool QueueReplacement::Prepare(const std::string& path, const QueueEnvelope& envelope,
                               const std::vector<std::string>& keep) {
    Discard();
    Fd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    auto replacement = std::make_unique<NewMessageFile>();
    if (!replacement->Create(DirName(path))) return false;
    Fd fd(::open(replacement->Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string head = SenderField(envelope.sender);
    for (const std::string& line : keep) head += "*" + line + "\r\n";
    head += "!" + envelope.dataCommand + "\r\n";
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!WriteAll(fd.get(), head.data(), head.size()) ||
        !CopyTail(source.get(), envelope.textOffset, fd.get())) {
        return false;
    }
    if (::futimens(fd.get(), times) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!FsyncFile(fd.get()) || !fd.Close()) return false;
    if (GetSettings()->KeepFiles) {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        const std::string archive = ArchiveName(path, 'D');
        ::unlink(archive.c_str());
        if (::link(path.c_str(), archive.c_str()) != 0) {
            SetLastErrorFromErrno();
            LogPrintf(-1, text::kArchiveFailed, LastErrorText().c_str());
        } else {
            archive_ = archive;
        }
    }
    path_ = path;
    file_ = std::move(replacement);
    return true;
}

bool QueueReplacement::Commit() {
    if (!Ready()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const bool ok = file_->CommitOver(path_);
    if (ok) archive_.clear();   // the archive now holds what was sent
    Discard();
    return ok;
}

void QueueReplacement::Discard() {
    LastErrorKeeper keep;
    if (!archive_.empty()) ::unlink(archive_.c_str());
    archive_.clear();
    file_.reset();   // an uncommitted file is deleted
    path_.clear();
}

bool KeepRecipients(const std::string& path, const QueueEnvelope& envelope,
                    const std::vector<std::string>& keep) {
    QueueReplacement replacement;
    return replacement.Prepare(path, envelope, keep) && replacement.Commit();
}

int64_t QueueFileAgeMs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    const int64_t mtimeMs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const int64_t age = GetClock().NowMs() - mtimeMs;
    return age > 0 ? age : 0;
}

std::string HeloName(const ServerSettings& settings) {
    const std::string host =
        settings.HostNameOverride.empty() ? LocalHostName() : settings.HostNameOverride;
    if (host.find('.') != std::string::npos) return host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
        const std::string canonical = result->ai_canonname ? result->ai_canonname : "";
        ::freeaddrinfo(result);
        if (canonical.find('.') != std::string::npos) return canonical;
    }
    // The first local domain that is a domain (not an address).
    std::string domain;
    const std::string& domains = settings.LocalDomains;
    size_t i = 0;
    while (i < domains.size() && domain.empty()) {
        const size_t end = domains.find_first_of(",; \t", i);
        std::string item = domains.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!item.empty() && item.find('@') == std::string::npos) domain = item;
        if (end == std::string::npos) break;
        i = end + 1;
    }
    if (domain.empty()) domain = settings.DefaultDomain;
    if (domain.empty() || domain == host) return host.empty() ? domain : host;
    return host.empty() ? domain : host + "." + domain;
}

}  // namespace qelta
