// MailerDaemonSettings - the assistant, forwarding and In-Mail commands of
// Mailer_Daemon.
//
// The changing commands hold ConfigLock (waited for up to 10 s, else the MD
// file is left for a later pass with nothing changed or sent), save the
// change, and only then answer; a failed save changes nothing and says so.
// Syntax errors are answered to the identified user.
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/MailerDaemon.h"
#include "housekeeping/TextHelpers.h"
#include "store/UserFile.h"
#include "store/UserList.h"

namespace qelta::daemon_internal {

using namespace hk_text;
using namespace hk;

namespace {

constexpr size_t kInMailNameOffset = 14;   // after "enable inmail " / "disable inmail"
constexpr uint32_t kSingleMailboxRouting = 0;

class ConfigHold {
public:
    ConfigHold() : held_(TakeConfigLock()) {}
    ~ConfigHold() {
        if (held_) ConfigLock().unlock();
    }
    ConfigHold(const ConfigHold&) = delete;
    ConfigHold& operator=(const ConfigHold&) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

// Stores a changed record of the user; false (logged) when not saved.
bool SaveUser(const UserRecord& changed, const char* what) {
    const bool ok = ChangeUsers([&](UserList& list) { return list.UpdateUser(changed.UserId, changed); });
    if (!ok) LogPrintf(-1, kSaveFailedLog, what, LastErrorText().c_str());
    return ok;
}

// The answer to a local sender, and the user's notice when that sender is
// someone else; from outside, both in one, in the user's own mailbox. The
// notice never goes through the forwarding the command may just have set.
void ToOriginatorAndUser(const DaemonCommand& c, const UserRecord& user, const char* subject,
                         const std::string& text, const char* userFormat) {
    const bool local = c.from == DaemonSender::Local;
    if (local) ToOriginator(c, subject, text);
    if (!local || !SameUser(c.originator, user))
        ToMailbox(user, subject, Format(userFormat, c.originator.c_str(), text.c_str()));
}

std::string AssistantText(const std::string& address, bool only, const char* format) {
    return Format(format, address.c_str()) + (only ? kAssistantOnly : kAssistantAlso);
}

}  // namespace

}  // namespace qelta::daemon_internal

namespace qelta {

AssistantRequest ParseAssistantRequest(const std::vector<std::string>& body) {
    AssistantRequest r;
    for (const std::string& line : body) {
        if (hk::StartsText(line, "ASSISTANT ")) {
            r.found = true;
            std::string_view v = hk::Trim(std::string_view(line).substr(10));
            r.only = hk::StartsText(v, "ONLY ");
            if (r.only) v = hk::TrimLeft(v.substr(5));
            if (v.empty()) r.only = false;
            r.value = hk::OneLine(v);
        } else if (hk::SameText(hk::Trim(line), "ASSISTANT")) {
            r.found = true;
            r.only = false;
            r.value.clear();
        }
    }
    return r;
}

ForwardRequest ParseForwardRequest(const std::vector<std::string>& body, const std::string& currentForward) {
    ForwardRequest r;
    for (const std::string& line : body) {
        const std::string_view t = hk::Trim(line);
        if (hk::StartsText(line, "FORWARD TO ")) {
            r.found = true;
            r.value = hk::OneLine(hk::Trim(std::string_view(line).substr(11)));
        } else if (hk::SameText(t, "FORWARD OFF")) {
            r.found = true;
            r.value.clear();
        } else if (hk::SameText(t, "FORWARD ON")) {
            r.found = true;
            r.value = currentForward;
        }
    }
    return r;
}

}  // namespace qelta

namespace qelta::daemon_internal {

using namespace hk_text;
using namespace hk;

QueueResult SetAssistant(const DaemonCommand& c) {
    ConfigHold hold;
    if (!hold.Held()) {
        LogPrintf(2, "%s", kBusySetAssistant);
        return QueueResult::Later;
    }
    std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) {
        ToOriginator(c, kSubjSetAssistant, kUnrecognised);
        return QueueResult::Done;
    }
    const AssistantRequest request = ParseAssistantRequest(c.body);
    const std::string& value = request.value;
    const bool only = request.only;
    if (!request.found) {
        ToMailbox(*user, kSubjSetAssistant, kAssistantUsage);
        return QueueResult::Done;
    }
    UserRecord changed = *user;
    changed.Assistant = value.substr(0, kAssistantMax);
    changed.SendOnlyToAssistant = only;
    if (!SaveUser(changed, "Set Assistant")) {
        ToOriginator(c, kSubjSetAssistant, kNotSaved);
        return QueueResult::Done;
    }
    const std::string text = changed.Assistant.empty()
                                 ? std::string(kAssistantCleared)
                                 : AssistantText(changed.Assistant, only, kAssistantSet);
    ToOriginatorAndUser(c, *user, kSubjSetAssistant, text, kAssistantChangedBy);
    return QueueResult::Done;
}

QueueResult QueryAssistant(const DaemonCommand& c) {
    std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) {
        ToOriginator(c, kSubjQueryAssistant, kUnrecognised);
        return QueueResult::Done;
    }
    const std::string text = user->Assistant.empty()
                                 ? std::string(kAssistantNone)
                                 : AssistantText(user->Assistant, user->SendOnlyToAssistant,
                                                 kAssistantCurrent);
    ToOriginatorAndUser(c, *user, kSubjQueryAssistant, text, kAssistantQueriedBy);
    return QueueResult::Done;
}

QueueResult SetForwarding(const DaemonCommand& c) {
    ConfigHold hold;
    if (!hold.Held()) {
        LogPrintf(2, "%s", kBusySetForwarding);
        return QueueResult::Later;
    }
    std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) {
        ToOriginator(c, kSubjSetForwarding, kUnrecognised);
        return QueueResult::Done;
    }
    const ForwardRequest request = ParseForwardRequest(c.body, user->ForwardTo);
    const std::string& value = request.value;
    if (!request.found) {
        ToMailbox(*user, kSubjSetForwarding, kForwardUsage);
        return QueueResult::Done;
    }
    UserRecord changed = *user;
    if (value.empty()) {
        changed.Options &= static_cast<uint8_t>(~kUserUseForwarding);
    } else {
        changed.ForwardTo = value.substr(0, kForwardToMax);
        changed.Options |= kUserUseForwarding;
    }
    if (!SaveUser(changed, "Set Forwarding")) {
        ToOriginator(c, kSubjSetForwarding, kNotSaved);
        return QueueResult::Done;
    }
    const std::string text = value.empty() ? std::string(kForwardOff)
                                           : Format(kForwardSet, changed.ForwardTo.c_str());
    ToOriginatorAndUser(c, *user, kSubjSetForwarding, text, kForwardChangedBy);
    return QueueResult::Done;
}

QueueResult QueryForwarding(const DaemonCommand& c) {
    std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) {
        ToOriginator(c, kSubjQueryForwarding, kUnrecognised);
        return QueueResult::Done;
    }
    std::string text;
    if (user->ForwardTo.empty())
        text = kForwardNone;
    else
        text = Format(kForwardCurrent, user->ForwardTo.c_str()) +
               ((user->Options & kUserUseForwarding) ? kForwardEnabled : kForwardDisabled);
    ToOriginatorAndUser(c, *user, kSubjQueryForwarding, text, kForwardQueriedBy);
    return QueueResult::Done;
}

QueueResult InMailSwitch(const DaemonCommand& c) {
    const bool enable = StartsText(c.subject, "enable inmail");
    const char* verb = enable ? "enable" : "disable";
    const char* done = enable ? "enabled" : "disabled";
    const std::string subject = Format(kSubjReFormat, c.subject.c_str());
    const std::string name(c.subject.size() > kInMailNameOffset
                               ? Trim(std::string_view(c.subject).substr(kInMailNameOffset))
                               : std::string_view());
    ConfigHold hold;
    if (!hold.Held()) {
        LogPrintf(2, "%s", kBusyInMail);
        return QueueResult::Later;
    }
    std::optional<UserRecord> user = ValidateDaemon(c.body, c.originator);
    if (!user) {
        ToOriginator(c, subject, kUnrecognised);
        return QueueResult::Done;
    }
    auto settings = std::make_shared<ServerSettings>(*GetSettings());
    auto personal = [&](const MailServerConfig& m) {
        return m.RoutingMethod == kSingleMailboxRouting && SameText(m.SingleRoute, user->UserId);
    };
    std::string text;
    int count = 0;
    if (!name.empty()) {
        MailServerConfig* target = nullptr;
        for (MailServerConfig& m : settings->MailServers)
            if (SameText(m.Name, name)) {
                target = &m;
                break;
            }
        if (target && !user->Administrator && !personal(*target)) target = nullptr;
        if (!target) {
            ToMailbox(*user, subject, Format(kInMailNoneCalled, name.c_str(), verb));
            return QueueResult::Done;
        }
        target->Enable = enable ? 1 : 0;
        text = Format(kInMailSwitched, target->Name.c_str(), done);
        count = 1;
    } else {
        for (MailServerConfig& m : settings->MailServers)
            if (personal(m)) {
                m.Enable = enable ? 1 : 0;
                ++count;
            }
        if (count == 0) {
            ToMailbox(*user, subject, Format(kInMailNoPersonal, verb));
            return QueueResult::Done;
        }
        text = Format(kInMailCount, count, count == 1 ? " has" : "s have", done);
    }
    // Saved at once, so a switch made by mail survives a restart.
    if (!SaveSettings(*settings)) {
        LogPrintf(-1, kSaveFailedLog, "In Mail switch", LastErrorText().c_str());
        ToMailbox(*user, subject, kNotSaved);
        return QueueResult::Done;
    }
    PublishSettings(settings);
    ToMailbox(*user, subject, text);
    return QueueResult::Done;
}

}  // namespace qelta::daemon_internal
