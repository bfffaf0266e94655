// MailerDaemon - reading MD files, identification, dispatch, the plan
// commands, retrieval requests and the bad-command answer. The assistant,
// forwarding and In-Mail commands are in MailerDaemonSettings.cpp.
#include "housekeeping/MailerDaemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/FileHelpers.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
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
    Reply(c.originator, subject, kUnrecognised);
    return QueueResult::Done;
}

QueueResult SetPlan(const DaemonCommand& c) {
    const std::optional<UserRecord> user = ValidateDaemon(c.body);
    if (!user) return Unrecognised(c, kSubjSetPlan);
    const std::vector<std::string> plan = WithoutCredentials(c.body);
    if (!SetUserPlan(*user, plan)) {
        LogPrintf(-1, kSaveFailedLog, kUserPlanFile, LastErrorText().c_str());
        Reply(c.originator, kSubjSetPlan, kNotSaved);
        return QueueResult::Done;
    }
    std::vector<std::string> shown;
    for (const std::string& l : plan) shown.push_back(l.substr(0, std::min(l.size(), kPlanLineMax)));
    Reply(c.originator, kSubjSetPlan, JoinLines(kPlanSet, shown));
    return QueueResult::Done;
}

QueueResult QueryPlan(const DaemonCommand& c) {
    const std::optional<UserRecord> user = ValidateDaemon(c.body);
    if (!user) return Unrecognised(c, kSubjQueryPlan);
    std::vector<std::string> plan;
    if (QueryUserPlan(*user, plan))
        Reply(c.originator, kSubjQueryPlan, JoinLines(kPlanIs, plan));
    else
        Reply(c.originator, kSubjQueryPlan, kNoPlan);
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
        Reply(c.originator, kRtrvErrorSubject, kRtrvErrorText);
        return QueueResult::Done;
    }
    LogPrintf(3, remove ? kExplicitDelete : kExplicitRetrieve, uidl.c_str(), c.originator.c_str());
    return QueueResult::Done;
}

QueueResult BadCommand(const DaemonCommand& c) {
    LogPrintf(0, kBadCommandLog, c.subject.c_str());
    Reply(c.originator, kBadCommandSubject,
          HasText(c.subject, "Re:") ? kBadCommandReply : kBadCommandSend);
    auto settings = GetSettings();
    if ((settings->AdminAlerts & 1) && !SameText(c.originator, settings->DefaultUser))
        Reply(settings->DefaultUser, kBadCommandAdminSubject,
              Format(kBadCommandAdminText, c.originator.c_str(), c.subject.c_str()));
    return QueueResult::Done;
}

}  // namespace

namespace daemon_internal {

void Reply(const std::string& to, const std::string& subject, const std::string& text) {
    // A bounce (empty envelope sender) has no one to answer.
    if (Trim(to).empty()) {
        LogPrintf(1, kNoOneToAnswer, subject.c_str());
        return;
    }
    Router router(to, kDaemonSender, false);
    ComposedMessage message;
    message.subject = OneLine(subject);
    const std::vector<std::string> lines = SplitLines(text);
    message.lines = &lines;
    message.fileType = QueueFileType::Remote;
    router.DeliverText(message);
}

bool SameUser(const std::string& originator, const UserRecord& user) {
    auto users = GetUsers();
    std::string_view name = originator;
    const UserRecord* found = users->FindUser(name);
    return found && SameText(found->UserId, user.UserId);
}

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
            }
            continue;
        }
        out.body.emplace_back(text);
    }
    file.Close();
    return true;
}

std::optional<UserRecord> ValidateDaemon(const std::vector<std::string>& body) {
    std::string name, password;
    for (const std::string& line : body) {
        if (StartsText(line, "USERNAME ")) name = std::string(After(line, 9));
        else if (StartsText(line, "PASSWORD ")) password = std::string(After(line, 9));
    }
    LogPrintf(3, kValidateName, name.c_str());
    if (name.empty() || password.empty()) return std::nullopt;
    auto users = GetUsers();
    const UserRecord* user = users->FindUser(name);
    if (!user || user->Password.empty() || !CheckPassword(*user, password)) return std::nullopt;
    return *user;
}

QueueResult RunDaemonCommand(const DaemonCommand& c) {
    const std::string& s = c.subject;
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
