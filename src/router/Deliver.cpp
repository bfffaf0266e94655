// Deliver - the delivery walk over a router's recipients.
//
// Local entries get a mailbox file each (or go to their list or the
// ListServer), forwarded entries a forwarding file each, and all other
// remote entries share one outgoing queue file. A message without
// recipients is reported; then monitor copies are sent. The result is
// false when any copy that carries the message could not be written, so
// the caller keeps its file.
#include <functional>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "router/Router.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

// The walk shared by message files and composed messages: each local and
// each forwarded entry on its own, all other remote entries in one queue
// file. False when any of them could not be written.
bool WalkRecipients(const std::vector<Recipient>& recipients,
                    const std::function<bool(const Recipient&)>& local,
                    const std::function<bool(const Recipient&)>& forwarded,
                    const std::function<bool()>& queue) {
    bool ok = true;
    bool needQueue = false;
    // The first failure's error is the one the caller reports, whatever
    // the later copies leave behind.
    uint32_t firstError = 0;
    const auto note = [&](bool written) {
        if (!written && ok) firstError = GetLastError() ? GetLastError() : kErrorGenFailure;
        ok = ok && written;
    };
    // Delivery never changes the router's list, but reports made on the way
    // run routers of their own: walk a copy to be safe.
    const std::vector<Recipient> entries = recipients;
    for (const Recipient& entry : entries) {
        if (!entry.remote)
            note(local(entry));
        else if (entry.forwarded)
            note(forwarded(entry));
        else
            needQueue = true;
    }
    if (needQueue) note(queue());
    if (!ok) SetLastError(firstError);
    return ok;
}

}  // namespace

bool Router::DeliverFile(CFile& file, QueueFileType type, const std::string* sender,
                         bool* queued, bool monitorCopy) {
    if (queued) *queued = false;
    if (sender) sender_ = *sender;
    bool ok = true;
    if (!recipients_.empty()) {
        const std::vector<std::string>* monitorNames = monitorCopy ? &addressedNames_ : nullptr;
        ok = WalkRecipients(
            recipients_,
            [&](const Recipient& e) {
                return DistributeFile(e, file, type, !expandLists_, monitorNames);
            },
            [&](const Recipient& e) { return QueueForwardFile(e, file, type, monitorCopy); },
            [&] {
                const bool written = QueueRemoteFile(file, type, monitorCopy);
                if (queued) *queued = written;
                return written;
            });
    } else if (handled_) {
        LogPrintf(1, "%s", rt::kNoRecipientsValid);
    } else {
        ok = ReportNoRecipients(file, type);
    }
    const uint32_t error = GetLastError();
    if (!monitorCopy) MonitorFile(file, type);
    if (!ok) SetLastError(error);
    return ok;
}

bool Router::DeliverText(const ComposedMessage& message, bool monitorCopy) {
    bool ok = true;
    if (!recipients_.empty()) {
        const std::vector<std::string>* monitorNames = monitorCopy ? &addressedNames_ : nullptr;
        ok = WalkRecipients(
            recipients_,
            [&](const Recipient& e) {
                return DistributeMessage(e, message, !expandLists_, monitorNames);
            },
            [&](const Recipient& e) { return QueueForwardText(e, message, monitorCopy); },
            [&] { return QueueRemoteText(message, monitorCopy); });
    } else {
        ReportScope scope;
        if (!scope.Allowed()) {
            ReportDropped(message.subject);
            return true;
        }
        Router report(ErrorRecipient(), rt::kAlertSender, true);
        ComposedMessage notice;
        notice.subject = rt::kDeliveryFailureSubject;
        notice.text = rt::kNoRecipientsText;
        notice.lines = message.lines;
        notice.fileType = QueueFileType::Remote;
        ok = report.DeliverText(notice);
    }
    const uint32_t error = GetLastError();
    if (!monitorCopy) MonitorText(message);
    if (!ok) SetLastError(error);
    return ok;
}

bool Router::DeliverText(std::string_view subject, std::string_view text) {
    ComposedMessage message;
    message.subject.assign(subject);
    message.text.assign(text);
    return DeliverText(message);
}

void Router::SetSubject(CFile& file, QueueFileType& type) {
    type = SkipToMessageText(file, type, kReaderSetSubject);
    String line;
    while (file.Getline(line) && !line.IsEmpty()) {
        if (StartsWithNoCase(line.View(), "Subject:")) {
            subject_.assign(line.View().substr(8));
            return;
        }
    }
}

bool RouteFile(Router& router, const std::string& path) {
    CFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) {
        const std::string text =
            Format(rt::kOpenFailureText, path.c_str(), ErrorText(GetLastError()).c_str());
        Router report(GetSettings()->DefaultUser, rt::kAlertSender, true);
        report.DeliverText(rt::kOpenFailureSubject, text);
        return false;
    }
    const bool ok = router.DeliverFile(file, QueueFileType::Local);
    file.Close();
    return ok;
}

}  // namespace qelta
