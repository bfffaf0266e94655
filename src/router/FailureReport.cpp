// FailureReport - the reports about mail that could not be delivered: no
// recipients, a recipient that does not exist, and where they go.
//
// Reports go to the sender only when the sender can take them: never to an
// empty sender or a mailer daemon (two servers would otherwise report each
// other's reports for ever); then to the error recipient. Reports about
// undeliverable reports nest only a little way before they are dropped.
#include <mutex>

#include "core/CFile.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressParser.h"
#include "router/Router.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/MailboxMapping.h"
#include "store/UserList.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

// A report about a report about a report is as far as it goes.
constexpr int kMaxReportDepth = 3;
thread_local int g_reportDepth = 0;

// UnknownErrorsTo found to name no mailbox: ignored for the rest of the run.
std::mutex g_clearedMutex;
std::string g_clearedErrorsTo;

bool IsCleared(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_clearedMutex);
    return !g_clearedErrorsTo.empty() && SameName(g_clearedErrorsTo, name);
}

// A user, or a local alias mapped to a mailbox.
bool NamesMailbox(const std::string& name) {
    if (GetUsers()->FindUser(name)) return true;
    for (const MailboxMapping& m : GetMappings()->Records())
        if (SameName(m.Address, name)) return true;
    return false;
}

}  // namespace

namespace router_internal {

ReportScope::ReportScope() { ++g_reportDepth; }
ReportScope::~ReportScope() { --g_reportDepth; }
bool ReportScope::Allowed() const { return g_reportDepth <= kMaxReportDepth; }

// A report with nowhere to go is the administrator's problem, not the
// message's: it is logged and alerted, and the message is still answered
// as it deserves (a retry by its sender would not find a mailbox either).
void ReportDropped(std::string_view subject) {
    const std::string text(subject);
    LogPrintf(-1, rt::kReportDropped, text.c_str());
    AdminAlert(false, rt::kStrRouterProblem, rt::kStrReportDropped, text.c_str());
}

}  // namespace router_internal

std::string ErrorRecipient() {
    auto settings = GetSettings();
    const std::string& errorsTo = settings->UnknownErrorsTo;
    if (errorsTo.empty() || IsCleared(errorsTo)) return settings->DefaultUser;
    if (NamesMailbox(errorsTo)) return errorsTo;
    {
        std::lock_guard<std::mutex> lock(g_clearedMutex);
        g_clearedErrorsTo = errorsTo;
    }
    AdminAlert(false, rt::kStrRouterProblem, rt::kStrErrorsToUndefined, errorsTo.c_str());
    LogPrintf(-1, rt::kErrorsToUndefined, errorsTo.c_str());
    return settings->DefaultUser;
}

void ResetErrorRecipientForTesting() {
    std::lock_guard<std::mutex> lock(g_clearedMutex);
    g_clearedErrorsTo.clear();
}

bool IsDaemonSender(std::string_view sender) {
    if (sender.empty()) return true;
    std::string domain;
    const std::string local = SplitAddress(sender, domain);
    return SameName(local, "MAILER-DAEMON") || SameName(local, "Mailer_Daemon") ||
           SameName(local, "MailerDaemon");
}

bool Router::ReportNoRecipients(CFile& file, QueueFileType type) {
    ReportScope scope;
    if (!scope.Allowed()) {
        ReportDropped(rt::kDeliveryFailureSubject);
        return true;
    }
    ComposedMessage report;
    report.subject = rt::kDeliveryFailureSubject;
    report.file = &file;
    report.fileType = type;
    if (type == QueueFileType::Remote && !sender_.empty()) {
        if (!IsDaemonSender(sender_)) {
            Router toSender(sender_, rt::kAlertSender, false);
            report.text = rt::kNoRecipientsInternal;
            return toSender.DeliverText(report);
        }
        LogPrintf(2, rt::kReportToDaemon, sender_.c_str());
    }
    if (!NormalMailMode()) {
        Router toErrors(ErrorRecipient(), rt::kAlertSender, true);
        report.text = rt::kNoRecipientsIncoming;
        return toErrors.DeliverText(report);
    }
    // NormalMail: the message itself goes to the error recipient.
    Router toErrors(ErrorRecipient(), rt::kServerSender, true);
    const std::string sender = sender_;
    return toErrors.DeliverFile(file, type, &sender);
}

bool Router::ReportInvalidFile(const Recipient& entry, CFile& file, QueueFileType type) {
    ReportScope scope;
    if (!scope.Allowed()) {
        ReportDropped(rt::kNonExistentSubject);
        return true;
    }
    const bool knownSender = !IsDaemonSender(sender_);
    if (!knownSender && !sender_.empty()) LogPrintf(2, rt::kReportToDaemon, sender_.c_str());

    if (type == QueueFileType::Remote && knownSender) {
        // Mail from inside: the sender hears that the name is wrong.
        Router reporter;
        reporter.SetSender(rt::kServerSender);
        reporter.SetReport(true);
        const Recipient to = MakeEntry(sender_, kKindEnvelope, true, false);
        ComposedMessage report;
        report.subject = rt::kDeliveryFailureSubject;
        report.text = Format(rt::kNotLocalText, entry.name.c_str());
        report.file = &file;
        report.fileType = type;
        return reporter.DistributeMessage(to, report, true, nullptr);
    }

    auto settings = GetSettings();
    bool bounced = false;
    if (settings->Bounce && knownSender) bounced = BounceToSender(sender_, entry.name, file, type);
    if (!NormalMailMode() || !bounced) {
        Router toErrors(ErrorRecipient(), rt::kAlertSender, true);
        toErrors.RedirectInvalidRecipients(false);
        ComposedMessage notice;
        notice.subject = rt::kNonExistentSubject;
        notice.text = Format(rt::kNonExistentText, entry.name.c_str());
        notice.file = &file;
        notice.fileType = type;
        return toErrors.DeliverText(notice);
    }
    return true;
}

bool Router::ReportInvalidMessage(const Recipient& entry, const ComposedMessage& message) {
    ReportScope scope;
    if (!scope.Allowed()) {
        ReportDropped(message.subject);
        return true;
    }
    const std::string errors = ErrorRecipient();
    LogPrintf(3, rt::kDistributeMessageInvalid, entry.name.c_str());
    Router toErrors(errors, rt::kAlertSender, true);
    toErrors.RedirectInvalidRecipients(false);
    ComposedMessage notice = message;
    notice.text = Format(rt::kInvalidMessageText, entry.name.c_str(), message.text.c_str());
    notice.boundary.clear();
    return toErrors.DeliverText(notice);
}

}  // namespace qelta
