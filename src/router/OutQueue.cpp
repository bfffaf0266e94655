// OutQueue - the outgoing queue file shared by a message's remote
// recipients, and the forwarding files of recipients handled by an SMTP
// forwarding rule.
//
// Each file is the envelope (sender field, recipient lines, "!DATA") and
// the message, written whole under a partial name and then named "Q" (or
// "FQ" in the HouseKeeper directory); only then is the outgoing count
// raised, which may start the SMTP client.
#include <functional>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "router/AddressLookups.h"
#include "router/DefaultDomain.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Rfc822Date.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/NamingBatch.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

void WriteEnvelope(MessageOut& out, const std::string& sender,
                   const std::vector<std::string>& recipients) {
    out.Write(SenderField(sender));
    for (const std::string& r : recipients) out.Printf("*RCPT TO:<%.100s>\r\n", r.c_str());
    out.Write("!DATA\n");
}

}  // namespace

// Reports carry an empty envelope sender, so that a server that cannot
// deliver them drops them instead of reporting back.
std::string Router::EnvelopeSender() const {
    if (report_) return std::string();
    auto settings = GetSettings();
    if (!settings->DefaultSMTPFrom.empty()) return settings->DefaultSMTPFrom;
    return QualifyAddress(sender_);
}

namespace {

// The header of a composed message in a queue file: a single explicit
// recipient (forwarding), or every remote entry.
void WriteQueueHeader(MessageOut& out, const std::string& sender, const ComposedMessage& m,
                      const std::vector<std::string>& to, const std::vector<std::string>* monitor) {
    out.Printf(rt::kQueueFrom, QualifyAddress(sender).c_str());
    if (!m.replyTo.empty())
        out.Printf("Reply-To: %.*s\r\n", static_cast<int>(rt::kReplyToMax), m.replyTo.c_str());
    for (size_t i = 0; i < to.size(); ++i)
        out.Printf(i == 0 ? rt::kQueueTo : rt::kQueueToMore, to[i].c_str());
    if (!to.empty()) out.Write("\r\n");
    out.Printf(rt::kQueueSubjectDate, m.subject.c_str(), FormatRfc822Date().c_str());
    if (!m.extraHeaders.empty()) out.Write(m.extraHeaders);
    if (monitor) WriteMonitorNames(out, *monitor);
    if (!m.boundary.empty()) out.Printf(rt::kQueueMime, m.boundary.c_str());
    out.Write("\r\n");
}

// Names the finished queue file; false (logged) when it could not be written.
bool CommitQueueFile(MessageOut& out, const char* prefix, const char* failText,
                     std::string& path, const NewMessageFile::AfterNamed& after = {}) {
    if (out.Commit(prefix, path, {}, after)) return true;
    const uint32_t error = out.Error() ? out.Error() : GetLastError();
    LogPrintf(-1, failText, ErrorText(error).c_str());
    return false;
}

using BodyWriter = std::function<void(MessageOut&)>;

void CountQueued(const std::string& summaryName, uint64_t size) {
    Summary(kSummaryQueueSender, summaryName, size);
    ModifyOutgoingCount(+1);
}

// One outgoing queue file: the envelope, then what `body` writes. The
// outgoing count rises only once the file is named.
bool WriteOutgoingFile(const std::string& envelopeSender, const std::vector<std::string>& rcpts,
                       const std::string& summaryName, const BodyWriter& body) {
    // Counted once named: after the write here, or by a naming batch once
    // the message's other copies are named too.
    const bool deferred = NamingBatch::Current() != nullptr;
    uint64_t size = 0;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string dir = OutQueueDir();
        MessageOut out;
        if (dir.empty() || !out.Create(dir)) {
            LogPrintf(-1, rt::kCantOpenRemoteQueue, LastErrorText().c_str());
            return false;
        }
        WriteEnvelope(out, envelopeSender, rcpts);
        body(out);
        size = out.Size();
        std::string path;
        NewMessageFile::AfterNamed after;
        if (deferred) after = [summaryName, size] { CountQueued(summaryName, size); };
        if (!CommitQueueFile(out, kOutgoingPrefix, rt::kCantOpenRemoteQueue, path, after))
            return false;
        LogPrintf(1, rt::kRemoteQueueFile, path.c_str());
    }
    if (!deferred) CountQueued(summaryName, size);
    return true;
}

// One forwarding file for `address`: the forward line of its rule, the
// envelope to the rule's send-as address, then what `body` writes.
bool WriteForwardingFile(const std::string& address, const std::string& envelopeSender,
                         const std::string& summaryName, const BodyWriter& body) {
    std::string target, sendAs;
    SetLastError(0);
    auto hooks = GetRouterHooks();
    if (!hooks->forwardingRoute || !hooks->forwardingRoute(address, target, sendAs)) {
        if (GetLastError() == 0) SetLastError(kErrorFileNotFound);
        LogPrintf(-1, rt::kCantOpenForwarding, LastErrorText().c_str());
        return false;
    }
    uint64_t size = 0;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        const std::string dir = HouseKeeperDir();
        MessageOut out;
        if (dir.empty() || !out.Create(dir)) {
            LogPrintf(-1, rt::kCantOpenForwarding, LastErrorText().c_str());
            return false;
        }
        out.Printf("*%.200s\r\n", target.c_str());
        WriteEnvelope(out, envelopeSender, {sendAs});
        body(out);
        std::string path;
        if (!CommitQueueFile(out, kForwardPrefix, rt::kCantOpenForwardingQueue, path)) {
            const std::string error = LastErrorText();
            AdminAlert(false, rt::kForwardQueueAlertSubject, rt::kForwardQueueAlertText,
                       out.PartialPath().c_str(), error.c_str());
            return false;
        }
        LogPrintf(3, rt::kCreatedForwardingFile, path.c_str());
        size = out.Size();
    }
    Summary(kSummaryForwardSender, summaryName, size);
    return true;
}

}  // namespace

bool Router::QueueRemoteFile(CFile& file, QueueFileType type, bool monitorCopy) {
    std::vector<std::string> to;
    for (const Recipient& r : recipients_)
        if (r.remote && !r.forwarded) to.push_back(r.name);
    return WriteOutgoingFile(EnvelopeSender(), to, sender_, [&](MessageOut& out) {
        CopyMessageText(out, file, type, kReaderRemoteAppendFile, monitorCopy ? &subject_ : nullptr,
                        monitorCopy ? &addressedNames_ : nullptr, false);
    });
}

bool Router::QueueRemoteText(const ComposedMessage& message, bool monitorCopy) {
    if (sender_.empty()) sender_ = rt::kServerSender;
    std::vector<std::string> envelope;
    std::vector<std::string> to;
    for (const Recipient& r : recipients_) {
        if (!r.remote) continue;
        to.push_back(r.name);
        if (!r.forwarded) envelope.push_back(r.name);
    }
    return WriteOutgoingFile(EnvelopeSender(), envelope, sender_, [&](MessageOut& out) {
        WriteQueueHeader(out, sender_, message, to, monitorCopy ? &addressedNames_ : nullptr);
        WriteComposedBody(out, message, kReaderRemoteAppendFile);
    });
}

bool Router::QueueForwardFile(const Recipient& entry, CFile& file, QueueFileType type,
                              bool monitorCopy) {
    return WriteForwardingFile(entry.name, EnvelopeSender(), sender_, [&](MessageOut& out) {
        CopyMessageText(out, file, type, kReaderRemoteAppendFile, monitorCopy ? &subject_ : nullptr,
                        monitorCopy ? &addressedNames_ : nullptr, false);
    });
}

bool Router::QueueForwardText(const Recipient& entry, const ComposedMessage& message,
                              bool monitorCopy) {
    if (sender_.empty()) sender_ = rt::kServerSender;
    return WriteForwardingFile(entry.name, EnvelopeSender(), sender_, [&](MessageOut& out) {
        WriteQueueHeader(out, sender_, message, {entry.name},
                         monitorCopy ? &addressedNames_ : nullptr);
        WriteComposedBody(out, message, kReaderRemoteAppendFile);
    });
}

}  // namespace qelta
