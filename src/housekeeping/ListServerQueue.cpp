// ListServerQueue - the ListServer's queue file, the housekeeper's step for
// it and the server's side of the robot's context: ConfigLock, the lists,
// the optional text files, the messages it sends and the confirmations
// waiting for an answer.
//
// A message from a mail server comes with its envelope sender: the LS file
// starts with it as a Return-Path line, so a bounce is never answered.
#include <sys/random.h>

#include <atomic>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/ListServer.h"
#include "housekeeping/ListServerTexts.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "store/MessageFile.h"

namespace qelta {

namespace ls = ls_text;
namespace lt = list_text;
using hk::Format;
using hk::SameText;

namespace {

constexpr size_t kTextFileMax = 65536;
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr char kMailerDaemon[] = "Mailer_Daemon";

std::atomic<uint32_t> configWaitMs{ls::kConfigWaitMs};

std::string ServerAddress() {
    return Format(lt::kListAddress, GetSettings()->ListServerName.c_str(), hk::ServerHostName().c_str());
}

// Lines of a small text file, CR LF or LF ends; empty when it is missing.
std::vector<std::string> ReadTextLines(const std::string& dir, const char* name) {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string found = dir.empty() ? std::string() : FindFileNoCase(dir, name);
        if (found.empty() || !ReadWholeFile(JoinPath(dir, found), text)) return {};
    }
    text.resize(std::min(text.size(), kTextFileMax));
    std::vector<std::string> lines = hk::SplitLines(text);
    for (std::string& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

std::string NewToken() {
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::string();
    std::string token;
    for (unsigned char b : bytes) token += Format("%02x", b);
    return token;
}

// CONFIRM.DAT of a list: "token<TAB>address<TAB>ms" lines.
struct Pending {
    std::string token, address;
    int64_t ms = 0;
};

std::string PendingPath(const CUserList& list) {
    const std::string dir = list.Directory();
    if (dir.empty() || !MakeDirectories(dir)) return std::string();
    const std::string found = FindFileNoCase(dir, ls::kConfirmFile);
    return JoinPath(dir, found.empty() ? std::string(ls::kConfirmFile) : found);
}

std::vector<Pending> ReadPending(const std::string& path, int64_t now) {
    std::string text;
    std::vector<Pending> out;
    if (!ReadWholeFile(path, text)) return out;
    for (const std::string& line : hk::SplitLines(text)) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        Pending p{line.substr(0, a), line.substr(a + 1, b - a - 1),
                  std::strtoll(line.c_str() + b + 1, nullptr, 10)};
        if (now - p.ms < ls::kConfirmDays * kDayMs && p.ms <= now) out.push_back(std::move(p));
    }
    return out;
}

bool WritePending(const std::string& path, const std::vector<Pending>& entries) {
    std::string text;
    for (const Pending& p : entries)
        text += p.token + "\t" + hk::OneLine(p.address) + "\t" + std::to_string(p.ms) + "\r\n";
    return DurableWriteFile(path, text);
}

class ServerContext : public ListServerContext {
public:
    bool TakeConfigLock() override { return TakeConfigLockWithin(configWaitMs.load()); }
    void ReleaseConfigLock() override { ConfigLock().unlock(); }
    std::shared_ptr<const CUserListList> Lists() override { return GetLists(); }
    bool Change(const std::function<bool(CUserListList&)>& change) override { return ChangeLists(change); }
    std::vector<std::string> TextFile(const char* name) override { return ReadTextLines(QueueBaseDir(), name); }
    bool Welcome(const CUserList& list, std::vector<std::string>& lines) override {
        const std::string dir = list.Directory();
        {
            std::lock_guard<std::recursive_mutex> store(StoreLock());
            if (dir.empty() || FindFileNoCase(dir, lt::kWelcomeFile).empty()) return false;
        }
        lines = ReadTextLines(dir, lt::kWelcomeFile);
        return true;
    }

    void Send(const LsNotice& n) override {
        const std::string from = ServerAddress();
        Router router = n.moderatorOf ? ModeratorRouter(*n.moderatorOf, from) : Router(n.to, from, false);
        ComposedMessage message;
        message.subject = hk::OneLine(n.subject);
        const std::vector<std::string> lines = hk::SplitLines(n.text);
        message.lines = &lines;
        message.fileType = QueueFileType::Local;
        message.replyTo = hk::OneLine(n.replyTo);
        message.extraHeaders = hk_text::kAutoSubmittedHeader;
        router.DeliverText(message);
    }

    PendingResult AddPending(const CUserList& list, const std::string& address, std::string& token) override {
        const int64_t now = GetClock().NowMs();
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string path = PendingPath(list);
        std::vector<Pending> entries = path.empty() ? std::vector<Pending>() : ReadPending(path, now);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!SameText(it->address, address)) continue;
            // One request a day at most: asking again mails the address no more often.
            if (now - it->ms < kDayMs) return PendingResult::AlreadyRecent;
            entries.erase(it);
            break;
        }
        token = NewToken();
        if (entries.size() >= ls::kConfirmMax) entries.erase(entries.begin());
        entries.push_back({token, address, now});
        if (path.empty() || token.empty() || !WritePending(path, entries)) {
            LogPrintf(-1, ls::kConfirmStoreFailed, list.name.c_str(), LastErrorText().c_str());
            return PendingResult::Failed;
        }
        return PendingResult::Added;
    }

    std::string TakePending(const CUserList& list, const std::string& token) override {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string path = PendingPath(list);
        if (path.empty()) return std::string();
        std::vector<Pending> entries = ReadPending(path, GetClock().NowMs());
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->token != token) continue;
            const std::string address = it->address;
            entries.erase(it);
            if (!WritePending(path, entries)) {
                LogPrintf(-1, ls::kConfirmStoreFailed, list.name.c_str(), LastErrorText().c_str());
                return std::string();
            }
            return address;
        }
        return std::string();
    }
};

// Robots and lists give no commands: an answer to them could go round
// between two robots, and a list's own address would make it a member.
bool IsRobotOrList(const std::string& requester) {
    if (requester.find('@') != std::string::npos) return false;
    auto settings = GetSettings();
    if (SameText(requester, settings->ListServerName) || SameText(requester, kMailerDaemon)) return true;
    auto lists = GetLists();
    for (const CUserList& l : lists->Lists())
        if (SameText(requester, l.name) || SameText(requester, l.OwnerName())) return true;
    return false;
}

bool SendResponse(const LsOrigin& origin, const std::vector<std::string>& lines) {
    Router router(origin.replyAddress, ServerAddress(), false);
    ComposedMessage message;
    message.subject = ls::kResponseSubject;
    std::vector<std::string> body;
    for (const std::string& l : lines)
        for (const std::string& part : hk::SplitLines(l + "\n")) body.push_back(part);
    message.lines = &body;
    message.fileType = QueueFileType::Local;
    message.extraHeaders = hk_text::kAutoSubmittedHeader;
    return router.DeliverText(message);
}

}  // namespace

void SetListServerConfigWaitForTesting(uint32_t ms) { configWaitMs = ms; }

bool ListServerMessage(CFile& file, QueueFileType type) {
    const QueueFileType found = SkipToMessageText(file, type, kReaderListServerMessage);
    const std::string dir = HouseKeeperDir();
    MessageOut out;
    if (dir.empty() || !out.Create(dir)) {
        LogPrintf(-1, ls::kNoTempName, LastErrorText().c_str());
        return false;
    }
    if (found == QueueFileType::Remote)
        out.Printf("Return-Path: <%s>\n", hk::OneLine(ReadQueueSender(file)).c_str());
    String line;
    while (out.Ok() && file.Getline(line)) {
        const std::string_view text = line.View();
        out.Write(text.substr(0, kMessageLineMax));
        out.Write("\n");
    }
    std::string path;
    if (!out.Commit(kListServerPrefix, path)) {
        LogPrintf(-1, ls::kNoTempName, ErrorText(out.Error()).c_str());
        return false;
    }
    return true;
}

QueueResult ListServerStep(const std::string& path) {
    CFile file;
    // An open failure is logged at level 2; the file is tried again later.
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true))
        return QueueResult::Failed;
    LsHeaderReader header;
    String line;
    while (file.Getline(line) && !line.IsEmpty()) header.Line(line.View());
    const LsOrigin origin = header.Result();
    if (origin.replyAddress.empty()) {
        LogPrintf(-1, "%s", ls::kNoOriginator);
        file.Close();
        DisposeFile(path);
        return QueueResult::Done;
    }
    if (IsRobotOrList(LsRequester(origin.replyAddress))) {
        LogPrintf(1, ls::kNoAnswerList, origin.replyAddress.c_str());
        file.Close();
        DisposeFile(path);
        return QueueResult::Done;
    }
    ServerContext context;
    const ListServerResult result = RunListServer(context, origin, [&](std::string& out) {
        if (!file.Getline(line)) return false;
        out.assign(line.View());
        return true;
    });
    file.Close();
    if (result.aborted) return QueueResult::Later;
    if (origin.automatic) {
        LogPrintf(1, ls::kNoAnswerRobot, origin.replyAddress.c_str());
    } else if (!SendResponse(origin, result.lines)) {
        // Carried out again later, the commands meet their own results.
        LogPrintf(-1, ls::kResponseFailed, origin.replyAddress.c_str());
        return QueueResult::Failed;
    }
    DisposeFile(path);
    return QueueResult::Done;
}

}  // namespace qelta
