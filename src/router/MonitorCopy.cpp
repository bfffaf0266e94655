// MonitorCopy - copies of delivered mail for the monitoring mailbox.
//
// The Monitoring setting chooses, for mail from the provider (bits 0-1) and
// mail from inside (bits 16-17): none, only mail addressed to users with
// "Monitor Messages" set, or all. The copy goes to MonitoringTarget from
// "QELTA_Monitor" with a subject that says whose mail it is, and is never
// monitored again.
#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/Router.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/UserList.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

enum MonitorMode : uint32_t { kMonitorNone = 0, kMonitorSelected = 1, kMonitorAll = 2 };

uint32_t ModeFor(const ServerSettings& s, QueueFileType type) {
    return type == QueueFileType::Local ? (s.Monitoring & 3u) : ((s.Monitoring >> 16) & 3u);
}

// The monitored user among the addressed names: its id, "Mult" for more
// than one, "" for none.
std::string MonitoredUser(const std::vector<std::string>& names, const std::string& target) {
    auto users = GetUsers();
    std::string noted;
    for (const std::string& name : names) {
        if (!IsLocalAddress(name, true, -1, 0, kForwardingIgnored, false)) continue;
        const UserRecord* user = users->FindUser(name);
        if (!user || !(user->Options & kUserMonitorMessages) || SameName(user->UserId, target))
            continue;
        if (noted.empty())
            noted = user->UserId;
        else if (!SameName(noted, user->UserId))
            return rt::kMonMultiple;
    }
    return noted;
}

// The copy's subject, "" when this message is not monitored.
std::string MonitorSubject(const ServerSettings& s, QueueFileType type,
                           const std::vector<std::string>& names, const std::string& subject,
                           bool composed) {
    const bool incoming = type == QueueFileType::Local;
    switch (ModeFor(s, type)) {
    case kMonitorSelected: {
        const std::string user = MonitoredUser(names, s.MonitoringTarget);
        if (user.empty()) return {};
        const char* fmt = composed ? (incoming ? rt::kMonIncomingUserText : rt::kMonInternalUserText)
                                   : (incoming ? rt::kMonIncomingUser : rt::kMonInternalUser);
        return Format(fmt, user.c_str(), subject.c_str());
    }
    case kMonitorAll: {
        const char* fmt = composed ? (incoming ? rt::kMonIncomingAllText : rt::kMonInternalAllText)
                                   : (incoming ? rt::kMonIncomingAll : rt::kMonInternalAll);
        return Format(fmt, subject.c_str());
    }
    default:
        return {};
    }
}

}  // namespace

void Router::MonitorFile(CFile& file, QueueFileType type) {
    auto settings = GetSettings();
    if (settings->MonitoringTarget.empty()) return;
    const std::string subject = MonitorSubject(*settings, type, addressedNames_, subject_, false);
    if (subject.empty()) return;
    Router copy(settings->MonitoringTarget, rt::kMonitorSender, true);
    copy.SetSubjectText(subject);
    copy.CopyAddressedNames(*this);
    if (!copy.DeliverFile(file, type, nullptr, nullptr, true))
        LogPrintf(-1, rt::kMonitorCopyFailed, settings->MonitoringTarget.c_str());
}

void Router::MonitorText(const ComposedMessage& message) {
    auto settings = GetSettings();
    if (settings->MonitoringTarget.empty()) return;
    const std::string subject =
        MonitorSubject(*settings, message.fileType, addressedNames_, message.subject, true);
    if (subject.empty()) return;
    Router copy(settings->MonitoringTarget, rt::kMonitorSender, true);
    copy.CopyAddressedNames(*this);
    ComposedMessage monitored = message;
    monitored.subject = subject;
    if (!copy.DeliverText(monitored, true))
        LogPrintf(-1, rt::kMonitorCopyFailed, settings->MonitoringTarget.c_str());
}

}  // namespace qelta
