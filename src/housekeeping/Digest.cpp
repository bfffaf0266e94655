// Digest - see Digest.h.
#include "housekeeping/Digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/Housekeeper.h"
#include "housekeeping/ListMessage.h"
#include "housekeeping/ListServerTexts.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueFile.h"
#include "router/Recipient.h"
#include "router/Rfc822Date.h"
#include "router/Router.h"
#include "store/UniqueId.h"

namespace qelta {

namespace ls = ls_text;
namespace lt = list_text;
using hk::Format;

namespace {

constexpr int64_t kEpochTo1601Ms = 11644473600000LL;
constexpr auto kListLockWait = std::chrono::seconds(30);

// The high 32 bits of a time as a count of 100 ns since 1601.
int64_t HighUnits(int64_t ms) {
    return static_cast<int64_t>((static_cast<uint64_t>(ms + kEpochTo1601Ms) * 10000u) >> 32);
}

std::string LastDigestPath(const CUserList& main) {
    const std::string dir = main.Directory();
    if (dir.empty()) return std::string();
    const std::string found = FindFileNoCase(dir, ls::kLastDigest);
    return JoinPath(dir, found.empty() ? std::string(ls::kLastDigest) : found);
}

// LastDig.Dat made anew, its file time the server's now.
void TouchLastDigest(const CUserList& main) {
    const std::string path = LastDigestPath(main);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        LogPrintf(-1, ls::kWriteFailed, path.c_str(), LastErrorText().c_str());
        return;
    }
    int64_t ms = GetClock().NowMs();
    if (auto* system = dynamic_cast<SystemClock*>(&GetClock())) ms -= system->OffsetSeconds() * 1000;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    ::futimens(fd, times);
    ::close(fd);
    FsyncDirectoryOf(path);
}

// Kept posts are copies of the file as it came in: a post from the SMTP
// server still has its envelope, one from the provider its message number.
void SkipToPost(CFile& file) {
    // An envelope is longer than its sender field; anything shorter is a Local file.
    if (file.Size() < kSenderFieldSize) {
        file.Seek(kLocalTextOffset);
        return;
    }
    QueueEnvelope envelope;
    ReadQueueEnvelope(file, envelope);
}

struct Item {
    std::string topic;
    std::string name;
};

// The topic of a kept post: its last Subject line; false when it cannot be read.
bool ReadTopic(const std::string& path, std::string& topic) {
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) return false;
    SkipToPost(file);
    String line;
    topic.clear();
    while (file.Getline(line) && !line.IsEmpty())
        if (hk::StartsText(line.View(), "Subject:")) topic = DigestTopic(line.View().substr(8));
    file.Close();
    return true;
}

bool LessTopic(const Item& a, const Item& b) {
    const size_t n = std::min(a.topic.size(), b.topic.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a.topic[i]));
        const int y = std::tolower(static_cast<unsigned char>(b.topic[i]));
        if (x != y) return x < y;
    }
    return a.topic.size() < b.topic.size();
}

// One kept post into the digest: its Date and From, then its body.
void WriteItem(CFile& in, CFile& out) {
    SkipToPost(in);
    String line;
    std::string date, from;
    bool header = true;
    auto endHeader = [&] {
        out.Printf(ls::kItemDate, date.c_str());
        out.Printf(ls::kItemFrom, from.c_str());
        out.Write(ls::kItemRule);
        header = false;
    };
    while (in.Getline(line)) {
        const std::string_view text = line.View();
        if (!header) {
            out.Printf(ls::kItemLine, std::string(text.substr(0, 500)).c_str());
        } else if (text.empty()) {
            endHeader();
        } else if (hk::StartsText(text, "Date:")) {
            date.assign(hk::Trim(text.substr(5)));
        } else if (hk::StartsText(text, "From:")) {
            from.assign(hk::Trim(text.substr(5)));
        }
    }
    // A post that is all header still says who sent it.
    if (header) endHeader();
    out.Write(ls::kItemEnd);
}

// Digests older than the list's keep length go (a length of 0 keeps them all).
void RemoveOldDigests(const CUserList& main, const std::string& dir, const std::string& current) {
    if (main.digestKeepLength <= 0) return;
    const int64_t limit = GetClock().NowMs() - static_cast<int64_t>(main.digestKeepLength) * 86400000;
    for (const DirEntry& e : ListFiles(dir, ls::kOutputPattern)) {
        const std::string path = JoinPath(dir, e.name);
        int64_t ms = 0;
        if (e.isDir || path == current || !FileTimeOnClock(path, ms) || ms >= limit) continue;
        if (::unlink(path.c_str()) != 0) {
            SetLastErrorFromErrno();
            LogPrintf(-1, ls::kDeleteFailed, path.c_str(), LastErrorText().c_str());
        }
    }
}

void DigestFailed(const CUserList& main, const std::string& error) {
    AdminAlert(false, ls::kStrDigestFailedSubject, ls::kStrDigestFailedText, main.name.c_str(), error.c_str());
}

}  // namespace

std::string DigestTopic(std::string_view subject) {
    std::string_view t = subject;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    while (t.size() > 2) {
        t = hk::TrimLeft(t);
        if (t.size() <= 2 || t[2] != ':') break;
        t.remove_prefix(3);
    }
    return std::string(t);
}

bool IsDigestDue(const CUserList& main, const CUserListList& all) {
    if (!main.IsMailingList() || !(main.Flags & kListDigest)) return false;
    if (!all.FindList(main.name + lt::kDigestSuffix)) return false;
    const std::string path = LastDigestPath(main);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    int64_t lastMs = 0;
    if (!FileTimeOnClock(path, lastMs)) return true;
    const int64_t due = HighUnits(lastMs) + static_cast<int64_t>(main.digestFrequency) * ls::kUnitsPerDay;
    return HighUnits(GetClock().NowMs()) >= due;
}

bool CreateDigest(const CUserList& main, const CUserList& digest) {
    LogPrintf(3, ls::kCreating, main.name.c_str());
    const int64_t now = GetClock().NowMs();
    const LocalTime local = GetClock().ToLocal(now);
    const LocalTime utc = ToUtc(now);
    const std::string dir = main.Directory();

    std::vector<std::string> names;
    if (!dir.empty())
        // Whatever bears a post's name is tried, so one that cannot be read is reported.
        for (const DirEntry& e : ListFiles(dir, ls::kKeptPattern)) names.push_back(e.name);
    if (names.empty()) {
        LogPrintf(3, "%s", ls::kEmpty);
        return false;
    }
    // Posts are kept under the local day; those of today wait for the next digest.
    const std::string today = Format("%02d", local.day);
    std::vector<Item> items;
    for (const std::string& name : names) {
        if (name.size() >= 5 && name.compare(3, 2, today) == 0) continue;
        Item item{std::string(), name};
        if (!ReadTopic(JoinPath(dir, name), item.topic)) {
            LogPrintf(-1, ls::kKeptUnread, name.c_str(), main.name.c_str());
            continue;
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        LogPrintf(3, "%s", ls::kEmpty2);
        return false;
    }
    LogPrintf(3, ls::kItems, static_cast<int>(items.size()));
    std::stable_sort(items.begin(), items.end(), LessTopic);

    const std::string host = hk::ServerHostName();
    const std::string from = Format(ls::kFrom, digest.name.c_str(), host.c_str());
    const std::string subject =
        Format(ls::kSubject, main.name.c_str(), FormatLocalTime(local, ls::kSubjectDate).c_str());
    const std::string outPath = JoinPath(dir, Format(ls::kOutputName, utc.month, utc.day));
    CFile out;
    if (!out.Create(outPath.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)) {
        DigestFailed(main, LastErrorText());
        return false;
    }
    WriteMessageNumber(out, NextUniqueId());
    out.Printf(ls::kHeader, from.c_str(), (digest.name + "@" + host).c_str(), subject.c_str(),
               FormatRfc822Date().c_str());
    std::vector<std::string> included;
    const Item* previous = nullptr;
    for (const Item& item : items) {
        const std::string path = JoinPath(dir, item.name);
        CFile in;
        if (!in.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) {
            // Left for the next digest rather than lost unread.
            LogPrintf(-1, ls::kOpenFailed, path.c_str(), LastErrorText().c_str());
            continue;
        }
        if (!previous || !hk::SameText(item.topic, previous->topic)) {
            if (!previous) out.Write(ls::kFirstTopic);
            out.Printf(ls::kTopic, item.topic.c_str());
            out.Write(std::string(item.topic.size(), '=') + "==\r\n");
        }
        previous = &item;
        WriteItem(in, out);
        in.Close();
        included.push_back(path);
    }
    if (!out.Close()) {
        LogPrintf(-1, ls::kWriteFailed, outPath.c_str(), LastErrorText().c_str());
        DigestFailed(main, LastErrorText());
        return false;
    }
    if (included.empty()) return false;

    CFile digestFile;
    bool sent = digestFile.Open(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    sent = sent && digest.DistributeDigest(digestFile, from, subject);
    digestFile.Close();
    if (!sent) {
        LogPrintf(-1, ls::kNotDistributed, outPath.c_str(), main.name.c_str());
        return false;
    }
    for (const std::string& path : included) {
        if (::unlink(path.c_str()) != 0) {
            SetLastErrorFromErrno();
            LogPrintf(-1, ls::kDeleteFailed, path.c_str(), LastErrorText().c_str());
        }
    }
    RemoveOldDigests(main, dir, outPath);
    FsyncDirectoryOf(outPath);
    TouchLastDigest(main);
    return true;
}

void DigestProcessing() {
    LogPrintf(3, "%s", ls::kDoing);
    std::unique_lock<std::recursive_timed_mutex> lock(ListLock(), std::defer_lock);
    if (lock.try_lock_for(kListLockWait)) {
        auto lists = GetLists();
        for (const CUserList& d : lists->Lists()) {
            if (!d.IsDigestList()) continue;
            const CUserList* main = lists->FindList(d.MainName());
            if (main && main != &d && IsDigestDue(*main, *lists)) CreateDigest(*main, d);
        }
    }
    LogPrintf(3, "%s", ls::kEnd);
}

bool CUserList::DistributeDigest(CFile& file, const std::string& originator, const std::string& subject) const {
    CFile post;
    if (!ProcessListMessage(*this, file, QueueFileType::Local, post, "", originator)) return false;
    Router router;
    router.SetExpandLists(true);
    router.SetSender(moderator);
    router.SetSubjectText(subject);
    router.AddMailboxRecipient(name, kKindEnvelope, true, true);
    const bool ok = router.DeliverFile(post, QueueFileType::Local, &moderator);
    DeleteListTemp(post);
    return ok;
}

}  // namespace qelta
