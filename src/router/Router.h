// Router - collects the recipients of one message and delivers it.
//
// Every message the server delivers or sends goes through a Router: mail
// downloaded from the provider (its header fed line by line), mail from the
// local SMTP server (RouteSmtpMessage), and every message the server
// composes itself (alerts, reports, notices). Resolution turns addresses
// into Recipient entries through mappings, accepted and local domains,
// lists, users, assistants, forwarding, the fax server and the unknown-user
// rules; delivery then writes a mailbox file per local entry, one outgoing
// queue file for all remote entries, a forwarding file per forwarded entry,
// and the failure reports, monitor copies and MAIL.LOG lines.
//
// A Router belongs to the thread routing its message. Delivery reports
// false when any copy of the message could not be written, so the caller
// keeps its file (nothing is deleted on a failed delivery).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "router/ComposedMessage.h"
#include "router/QueueFile.h"
#include "router/Recipient.h"

namespace qelta {

class CFile;
struct UserRecord;

// Deepest nesting of lists, forwarding and assistants that is followed.
inline constexpr int kMaxExpandDepth = 10;

class Router {
public:
    // An empty router: downloaded messages, TESTIN, housekeeping.
    Router();
    // A router for a message composed by the server, to one recipient.
    Router(std::string_view recipient, std::string_view sender, bool assistants);

    // Everything back to the state of a new router.
    void Reset();
    // Only the recipients; sender and subject stay, the header is read anew.
    void ResetRecipients();

    // --- Resolution ---
    // "internal": from a LAN client or the server itself; else from the provider.
    void AddRecipient(std::string_view address, bool domainTest, bool bareNamesLocal, int kind,
                      int mailServer, bool assistants, bool internal);
    void ForceRecipient(std::string_view address, bool forceRemote);
    void AddMailboxRecipient(std::string_view name, int kind, bool valid, bool assistants);
    bool ExpandRecipient(std::string_view name, int kind, bool assistants, bool lists, int depth);
    // Local entries without a user are replaced by DefaultUser.
    void RedirectInvalidRecipients(bool assistants);
    // Drops the local entries (not lists) of these names.
    void RemoveLocalRecipients(const std::vector<std::string>& names);

    // --- Header routing of a downloaded message ---
    void ProcessHeaderLine(std::string_view line, int mailServer, bool envelopeKnown);

    // --- Delivery ---
    // An existing message file. `sender` (when given) becomes the router's
    // sender; *queued is set when an outgoing queue file was written.
    bool DeliverFile(CFile& file, QueueFileType type, const std::string* sender = nullptr,
                     bool* queued = nullptr, bool monitorCopy = false);
    bool DeliverText(const ComposedMessage& message, bool monitorCopy = false);
    bool DeliverText(std::string_view subject, std::string_view text);
    // Reads the subject from the file's header; corrects the caller's type.
    void SetSubject(CFile& file, QueueFileType& type);

    // --- State ---
    void SetSender(std::string_view sender) { sender_.assign(sender); }
    const std::string& Sender() const { return sender_; }
    void SetReplyTo(std::string_view replyTo) { replyTo_.assign(replyTo); }
    const std::string& ReplyTo() const { return replyTo_; }
    void SetSubjectText(std::string_view subject) { subject_.assign(subject); }
    const std::string& Subject() const { return subject_; }
    void CopyAddressedNames(const Router& other);
    // Adds a name to the addressed names unless it is there (exact comparison).
    void AddAddressedName(std::string_view name);
    // Lists are expanded into their members even when they are mailing lists.
    void SetExpandLists(bool on) { expandLists_ = on; }
    bool ExpandLists() const { return expandLists_; }
    void SetHandled() { handled_ = true; }
    bool Handled() const { return handled_; }
    // A failure report or bounce: its queue files get an empty envelope
    // sender, so no server answers it with a report of its own.
    void SetReport(bool on) { report_ = on; }
    bool IsReport() const { return report_; }
    bool HeaderActive() const { return headerActive_; }
    const std::vector<Recipient>& Recipients() const { return recipients_; }
    const std::vector<std::string>& AddressedNames() const { return addressedNames_; }
    const Recipient* FindRecipient(std::string_view name) const;

private:
    // Resolution steps.
    Recipient MakeEntry(std::string_view name, int kind, bool valid, bool forceRemote) const;
    Recipient* Find(std::string_view name);
    bool KeepSmallerKind(std::string_view name, int kind);
    void AddForcedRemote(std::string_view address, int kind);
    void ApplyMappingTarget(std::string_view target, std::string_view address,
                            std::string_view local, int kind, bool assistants, bool internal);
    void RouteLocalName(std::string_view address, std::string_view local, int kind,
                        bool assistants, bool internal, bool mapped);
    bool ExpandUser(const UserRecord& user, int kind, bool assistants, int depth);
    bool SenderIs(std::string_view name) const;
    bool Expanding(std::string_view name) const;

    // Header routing steps.
    void RouteOnHeader(int mailServer, bool envelopeKnown);
    void RouteSpecialField(const std::string& value, const std::string& templ, int mailServer);
    void RouteReceived(const std::string& value, int mailServer);
    void RouteAddressList(const std::string& value, int mailServer, bool singleAddress);
    void RouteSubject(const std::string& value, int mailServer);

    // Delivery steps.
    bool DistributeFile(const Recipient& entry, CFile& file, QueueFileType type,
                        bool listsAllowed, const std::vector<std::string>* monitorNames);
    bool DistributeMessage(const Recipient& entry, const ComposedMessage& message,
                           bool listsAllowed, const std::vector<std::string>* monitorNames);
    bool QueueRemoteFile(CFile& file, QueueFileType type, bool monitorCopy);
    bool QueueRemoteText(const ComposedMessage& message, bool monitorCopy);
    bool QueueForwardFile(const Recipient& entry, CFile& file, QueueFileType type,
                          bool monitorCopy);
    bool QueueForwardText(const Recipient& entry, const ComposedMessage& message,
                          bool monitorCopy);
    std::string EnvelopeSender() const;
    bool ReportNoRecipients(CFile& file, QueueFileType type);
    bool ReportInvalidFile(const Recipient& entry, CFile& file, QueueFileType type);
    bool ReportInvalidMessage(const Recipient& entry, const ComposedMessage& message);
    void MonitorFile(CFile& file, QueueFileType type);
    void MonitorText(const ComposedMessage& message);
    void LogRouted(const Recipient& entry, const std::string& subject, QueueFileType type) const;

    std::vector<Recipient> recipients_;
    std::vector<std::string> addressedNames_;
    std::string sender_;
    std::string replyTo_;
    std::string subject_;
    bool headerActive_ = true;
    bool fieldPending_ = false;
    std::string fieldName_;
    std::string fieldValue_;
    std::string receivedFor_;
    bool firstReceived_ = true;
    bool expandLists_ = false;
    bool handled_ = false;
    bool specialHeader_ = false;
    bool report_ = false;
    // Users whose assistant or forwarding is being followed: met again, the
    // user gets the message instead of going round the loop once more.
    std::vector<std::string> expanding_;
};

// The router's own test for "one of our addresses". Mapping modes 0-3 and
// the forwarding treatment are those of router/AddressLookups.h.
bool IsLocalAddress(std::string_view address, bool bareNamesLocal, int mailServer,
                    int mappingMode, int forwarding, bool logging);

// Delivers the Local file at path as mail from the provider; when it cannot
// be opened DefaultUser is told. False when it was not delivered whole.
bool RouteFile(Router& router, const std::string& path);

// The local recipients of a message received by the local SMTP server.
// *queued is set when a copy went into the outgoing queue.
bool RouteSmtpMessage(CFile& file, const std::vector<std::string>& localNames,
                      std::string_view sender, std::string_view subject, bool* queued);

// The error recipient: UnknownErrorsTo when set (and not found missing
// during this run), else DefaultUser.
std::string ErrorRecipient();
// Tests only: forgets an UnknownErrorsTo found missing.
void ResetErrorRecipientForTesting();

// True for an empty sender and for the senders of automatic failure
// reports ("MAILER-DAEMON" and its spellings): no report is sent to them.
bool IsDaemonSender(std::string_view sender);

}  // namespace qelta
