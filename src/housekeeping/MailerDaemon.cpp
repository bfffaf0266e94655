// MailerDaemon - reading MD files, identification, dispatch, the plan
// commands, retrieval requests and the bad-command answer. The assistant,
// forwarding and In-Mail commands are in MailerDaemonSettings.cpp.
#include "housekeeping/MailerDaemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <map>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/FileHelpers.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/LogonThrottle.h"
#include "core/Settings.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/TextHelpers.h"
#include "housekeeping/UserInfo.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueFile.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "store/MessageFile.h"
#include "store/UserList.h"

namespace qelta {

using namespace hk_text;
using namespace hk;
using namespace daemon_internal;

namespace {

constexpr char kReaderMailerDaemon[] = "MailerDaemon";
constexpr char kRetrieveMarker[] = "Retrieve Query {";

std::atomic<uint32_t> configWaitMs{10000};

// The value of a "NAME " line, trimmed.
std::string_view After(std::string_view line, size_t n) { return Trim(line.substr(n)); }

// USERNAME/PASSWORD lines stay out of anything stored or echoed.
bool IsCredentialLine(std::string_view line) {
    return StartsText(line, "USERNAME ") || StartsText(line, "PASSWORD ");
}

std::vector<std::string> WithoutCredentials(const std::vector<std::string>& body) {
    std::vector<std::string> out;
    for (const std::string& line : body)
        if (!IsCredentialLine(line)) out.push_back(line);
    return out;
}

std::string JoinLines(const char* head, const std::vector<std::string>& lines) {
    std::string text = head;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

QueueResult Unrecognised(const DaemonCommand& c, const char* subject) {
    ToOriginator(c, subject, kUnrecognised);
    return QueueResult::Done;
}

QueueResult SetPlan(const DaemonCommand& c) {
    const std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) return Unrecognised(c, kSubjSetPlan);
    const std::vector<std::string> plan = WithoutCredentials(c.body);
    if (!SetUserPlan(*user, plan)) {
        LogPrintf(-1, kSaveFailedLog, kUserPlanFile, LastErrorText().c_str());
        ToOriginator(c, kSubjSetPlan, kNotSaved);
        return QueueResult::Done;
    }
    std::vector<std::string> shown;
    for (const std::string& l : plan) shown.push_back(l.substr(0, std::min(l.size(), kPlanLineMax)));
    ToOriginator(c, kSubjSetPlan, JoinLines(kPlanSet, shown));
    return QueueResult::Done;
}

QueueResult QueryPlan(const DaemonCommand& c) {
    const std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) return Unrecognised(c, kSubjQueryPlan);
    std::vector<std::string> plan;
    const std::string text = QueryUserPlan(*user, plan) ? JoinLines(kPlanIs, plan) : std::string(kNoPlan);
    // An outside sender's answer waits in the user's own mailbox.
    if (c.from == DaemonSender::Local)
        ToOriginator(c, kSubjQueryPlan, text);
    else
        ToMailbox(*user, kSubjQueryPlan, Format(kQueriedFromOutside, c.originator.c_str(), text.c_str()));
    return QueueResult::Done;
}

// "Retrieve Query {<ServerID>:<uidl>}": only a configured mail server's
// number names a request file.
QueueResult ExplicitRetrieval(const DaemonCommand& c) {
    std::string_view rest = c.subject;
    rest.remove_prefix(FindText(rest, kRetrieveMarker) + sizeof kRetrieveMarker - 1);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return QueueResult::Done;
    const std::string_view number = rest.substr(0, colon);
    std::string_view id = rest.substr(colon + 1);
    const size_t close = id.rfind('}');
    if (close != std::string_view::npos) id = id.substr(0, close);

    bool known = !number.empty() && number.size() <= 9 &&
                 number.find_first_not_of("0123456789") == std::string_view::npos;
    const uint32_t server = known ? static_cast<uint32_t>(std::strtoul(std::string(number).c_str(), nullptr, 10)) : 0;
    if (known) {
        known = false;
        for (const MailServerConfig& m : GetSettings()->MailServers)
            if (m.ServerID == server) known = true;
    }
    if (!known) {
        LogPrintf(1, kRtrvUnknownConfig, std::string(number).c_str(), c.originator.c_str());
        return QueueResult::Done;
    }
    const bool remove = !c.body.empty() && StartsText(c.body.front(), "DEL");
    const std::string name = server == 0 ? std::string("SRVRRTRV.DAT") : Format("SRVRTRV%u.DAT", server);
    const std::string path = BaseDirFile(name.c_str());
    const std::string uidl(id);
    const std::string line =
        Format(remove ? kDeleteLine : kRetrieveLine, OneLine(c.originator).c_str(), OneLine(uidl).c_str());
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ok = HandlePrintf(fd, "%s", line.c_str()) && FsyncFile(fd);
            ::close(fd);
        } else {
            SetLastErrorFromErrno();
        }
    }
    if (!ok) {
        LogPrintf(-1, kRtrvOpenFailed, path.c_str(), LastErrorText().c_str());
        ToOriginator(c, kRtrvErrorSubject, kRtrvErrorText);
        return QueueResult::Done;
    }
    LogPrintf(3, remove ? kExplicitDelete : kExplicitRetrieve, uidl.c_str(), c.originator.c_str());
    return QueueResult::Done;
}

QueueResult BadCommand(const DaemonCommand& c) {
    LogPrintf(0, kBadCommandLog, c.subject.c_str());
    ToOriginator(c, kBadCommandSubject, HasText(c.subject, "Re:") ? kBadCommandReply : kBadCommandSend);
    auto settings = GetSettings();
    // One alert per sender an hour: a stream of junk to Mailer_Daemon must
    // not become a stream of alerts.
    if ((settings->AdminAlerts & 1) && !SameText(c.originator, settings->DefaultUser) &&
        NoticeAllowed("bad command|" + c.originator))
        Reply(settings->DefaultUser, kBadCommandAdminSubject,
              Format(kBadCommandAdminText, c.originator.c_str(), c.subject.c_str()));
    return QueueResult::Done;
}

bool ChangesSettings(std::string_view s) {
    return SameText(s, "set plan") || SameText(s, "set assistant") || SameText(s, "set forwarding") ||
           StartsText(s, "enable inmail") || StartsText(s, "disable inmail") || HasText(s, kRetrieveMarker);
}

// A change asked for from outside the local domains is not made; the user
// it names hears of it (once an hour per sender), the sender never does.
QueueResult RefuseFromOutside(const DaemonCommand& c) {
    LogPrintf(1, kOutsideRefusedLog, c.subject.c_str(), c.originator.c_str());
    const UserRecord* named = NamedUser(c.body);
    if (!named) return QueueResult::Done;
    const UserRecord user = *named;
    if (NoticeAllowed("refused|" + c.originator + "|" + user.UserId))
        ToMailbox(user, kOutsideRefusedSubject, Format(kOutsideRefusedText, c.originator.c_str(), c.subject.c_str()));
    return QueueResult::Done;
}

// Noticed and alerted per key; entries older than an hour are forgotten.
struct NoticeTable {
    std::mutex mutex;
    std::map<std::string, uint32_t> lastSent;   // lower-case key -> tick
};

NoticeTable& Notices() {
    static NoticeTable* table = new NoticeTable;
    return *table;
}

constexpr uint32_t kNoticeIntervalMs = 3600u * 1000u;

// A reply as internal mail, its "\n" text split into message lines.
void SendText(Router& router, const std::string& subject, const std::string& text) {
    ComposedMessage message;
    message.subject = OneLine(subject);
    const std::vector<std::string> lines = SplitLines(text);
    message.lines = &lines;
    message.fileType = QueueFileType::Remote;
    router.DeliverText(message);
}

}  // namespace

namespace daemon_internal {

void ToOriginator(const DaemonCommand& c, const std::string& subject, const std::string& text) {
    if (c.from != DaemonSender::Local) {
        LogPrintf(2, kNotAnsweringLog, subject.c_str(), c.originator.c_str());
        return;
    }
    auto users = GetUsers();
    if (const UserRecord* user = users->FindUser(c.originator)) {
        const UserRecord copy = *user;
        ToMailbox(copy, subject, text);
        return;
    }
    Reply(c.originator, subject, text);
}

void ToMailbox(const UserRecord& user, const std::string& subject, const std::string& text) {
    Router router;
    router.SetSender(kDaemonSender);
    // Forced: delivered to this mailbox as it stands, not resolved again
    // through the user's forwarding or assistant.
    router.ForceRecipient(user.UserId, false);
    SendText(router, subject, text);
}

bool NoticeAllowed(const std::string& key) {
    NoticeTable& t = Notices();
    std::string folded = key;
    for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const uint32_t now = GetClock().TickCount();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.lastSent.size() > 1000)
        for (auto it = t.lastSent.begin(); it != t.lastSent.end();)
            it = now - it->second >= kNoticeIntervalMs ? t.lastSent.erase(it) : std::next(it);
    auto it = t.lastSent.find(folded);
    if (it != t.lastSent.end() && now - it->second < kNoticeIntervalMs) return false;
    t.lastSent[folded] = now;
    return true;
}

void ResetNoticesForTesting() {
    NoticeTable& t = Notices();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.lastSent.clear();
}

void Reply(const std::string& to, const std::string& subject, const std::string& text) {
    // A bounce (empty envelope sender) has no one to answer.
    if (Trim(to).empty()) {
        LogPrintf(1, kNoOneToAnswer, subject.c_str());
        return;
    }
    Router router(to, kDaemonSender, false);
    SendText(router, subject, text);
}

bool SameUser(const std::string& originator, const UserRecord& user) {
    auto users = GetUsers();
    std::string_view name = originator;
    const UserRecord* found = users->FindUser(name);
    return found && SameText(found->UserId, user.UserId);
}

// At shutdown the command waits in its file for the next start.
bool TakeConfigLock() { return TakeConfigLockWithin(configWaitMs.load()); }

void SetConfigWaitForTesting(uint32_t ms) { configWaitMs = ms; }

}  // namespace daemon_internal

bool DaemonWantsBody(std::string_view s) {
    static constexpr const char* kWhole[] = {"set plan",       "query plan",       "query assistant",
                                             "set assistant",  "password",         "query forwarding",
                                             "set forwarding"};
    for (const char* w : kWhole)
        if (SameText(s, w)) return true;
    return StartsText(s, "enable inmail") || StartsText(s, "disable inmail") ||
           HasText(s, kRetrieveMarker);
}

bool ReadDaemonCommand(const std::string& path, DaemonCommand& out) {
    out = DaemonCommand{};
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) return false;
    out.originator = ReadQueueSender(file);
    SkipToMessageText(file, QueueFileType::Remote, kReaderMailerDaemon);
    String line;
    bool inHeader = true;
    while (file.Getline(line)) {
        std::string_view text = line.View();
        if (inHeader) {
            if (text.empty()) {
                if (!DaemonWantsBody(out.subject)) break;
                inHeader = false;
            } else if (StartsText(text, "Subject:")) {
                out.subject = std::string(Trim(text.substr(8)));
            } else if (StartsText(text, "Auto-Submitted:")) {
                out.autoSubmitted = std::string(Trim(text.substr(15)));
            } else if (StartsText(text, "Precedence:")) {
                out.precedence = std::string(Trim(text.substr(11)));
            } else if (StartsText(text, "List-Id:") || StartsText(text, "List-Unsubscribe:")) {
                out.listHeader = true;
            }
            continue;
        }
        out.body.emplace_back(text);
    }
    file.Close();
    return true;
}

std::optional<UserRecord> ValidateDaemon(const std::vector<std::string>& body, const std::string& address) {
    std::string name, password;
    for (const std::string& line : body) {
        if (StartsText(line, "USERNAME ")) name = std::string(After(line, 9));
        else if (StartsText(line, "PASSWORD ")) password = std::string(After(line, 9));
    }
    LogPrintf(3, kValidateName, name.c_str());
    if (name.empty() || password.empty()) return std::nullopt;
    auto users = GetUsers();
    const UserRecord* user = users->FindUser(name);
    const std::string id = user ? user->UserId : std::string();
    if (!logon::Check(id, address)) {
        LogPrintf(1, kValidateDelayed, name.c_str());
        return std::nullopt;
    }
    if (!user || user->Password.empty() || !CheckPassword(*user, password)) {
        logon::Failed(id, address);
        return std::nullopt;
    }
    logon::Succeeded(id, address);
    return *user;
}

const UserRecord* NamedUser(const std::vector<std::string>& body) {
    std::string name;
    for (const std::string& line : body)
        if (StartsText(line, "USERNAME ")) name = std::string(After(line, 9));
    if (name.empty()) return nullptr;
    return GetUsers()->FindUser(name);
}

DaemonSender ClassifySender(const DaemonCommand& c) {
    IncomingFacts facts;
    facts.originator = c.originator;
    facts.replyAddress = c.originator;
    facts.autoSubmitted = c.autoSubmitted;
    facts.precedence = c.precedence;
    facts.listHeader = c.listHeader;
    if (!NoAutoReplyReason(facts, UserRecord{}).empty()) return DaemonSender::Robot;
    const std::string_view o = Trim(c.originator);
    const size_t at = o.rfind('@');
    const std::string_view local = at == std::string_view::npos ? o : o.substr(0, at);
    auto settings = GetSettings();
    for (const char* robot : {"QELTA", "QELTA_Monitor"})
        if (SameText(local, robot)) return DaemonSender::Robot;
    if (SameText(local, settings->ListServerName)) return DaemonSender::Robot;
    // A bare name can only have come from inside.
    if (at == std::string_view::npos || IsOwnDomainAddress(o)) return DaemonSender::Local;
    return DaemonSender::Remote;
}

QueueResult RunDaemonCommand(const DaemonCommand& command) {
    DaemonCommand c = command;
    c.from = ClassifySender(c);
    const std::string& s = c.subject;
    if (c.from == DaemonSender::Robot) {
        LogPrintf(1, kRobotIgnoredLog, s.c_str(), c.originator.c_str());
        return QueueResult::Done;
    }
    if (c.from == DaemonSender::Remote && ChangesSettings(s)) return RefuseFromOutside(c);
    if (HasText(s, kRetrieveMarker)) return ExplicitRetrieval(c);
    if (SameText(s, "password")) return BadCommand(c);
    if (SameText(s, "set plan")) return SetPlan(c);
    if (SameText(s, "query plan")) return QueryPlan(c);
    if (SameText(s, "set assistant")) return SetAssistant(c);
    if (SameText(s, "query assistant")) return QueryAssistant(c);
    if (SameText(s, "set forwarding")) return SetForwarding(c);
    if (SameText(s, "query forwarding")) return QueryForwarding(c);
    if (StartsText(s, "enable inmail") || StartsText(s, "disable inmail")) return InMailSwitch(c);
    return BadCommand(c);
}

QueueResult MailerDaemonStep(const std::string& path) {
    DaemonCommand command;
    if (!ReadDaemonCommand(path, command)) return QueueResult::Failed;
    const QueueResult result = RunDaemonCommand(command);
    if (result == QueueResult::Done) DisposeFile(path);
    return result;
}

}  // namespace qelta
