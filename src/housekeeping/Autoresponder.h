// Autoresponder - automatic replies to the mail delivered to a user.
//
// A user has a responder when the mailbox holds autorespond.cmd (external:
// a command run by the housekeeper with the message on its standard input)
// or autorespond.txt (simple: response lines with sections, directives and
// substitutions, answered at delivery). Either kind may keep or discard the
// message ("Keep") and answer each sender only once ("Only Once", kept in
// autorespond.log across restarts). Replies are loop-safe (RFC 3834): no
// reply to an empty or daemon sender, to automatic or list mail, or to the
// user's own address; every reply carries "Auto-Submitted: auto-replied".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "housekeeping/QueueStep.h"
#include "router/QueueFile.h"
#include "store/UserRecord.h"

namespace qelta {

class CFile;

inline constexpr char kResponderCommandName[] = "autorespond.cmd";
inline constexpr char kResponderTextName[] = "autorespond.txt";
inline constexpr char kResponseLogName[] = "autorespond.log";

struct ResponderKind {
    bool present = false;
    bool external = false;
};
ResponderKind HasAutoresponder(const UserRecord& user);

// The router's hook (called without StoreLock; it takes StoreLock only to
// name its files and UserDataLock, never under StoreLock, for the
// answered-senders log): true when the message is to be discarded. An
// external responder names the held R*.TMP file; a simple one leaves its
// reply in `respond`, to be sent once the message is stored.
bool HandleAutoresponder(const UserRecord& user, CFile& file, QueueFileType type,
                         const std::string& originator, const std::string& subject,
                         const std::string& replyAddress, std::string& heldFile,
                         std::function<void(bool stored)>& respond);

// The AR queue file for an external response; false (logged) when not written.
bool CreateAutoresponderQueueFile(const UserRecord& user, const std::string& originator,
                                  const std::string& subject, const std::string& mailboxDir,
                                  const std::string& heldFile, const std::string& replyAddress,
                                  bool keep);

// Moves a held R*.TMP message into the mailbox as waiting mail.
void ReleaseHeldMessage(const UserRecord& user, const std::string& held);

// At the housekeeper's start: a held message that no AR file names (a
// crash came between writing it and queueing its AR file) written before
// `beforeMs` is released into its mailbox; an empty one is removed.
void RecoverHeldMessages(int64_t beforeMs);

// The housekeeper's step for one AR file.
QueueResult ExternalResponderStep(const std::string& path);

// True when the address was answered before; records it otherwise.
bool CheckAutoresponseLog(const UserRecord& user, const std::string& address);
void ClearAutoresponseLog(const UserRecord& user);

// The header facts that decide whether mail may be answered automatically.
struct IncomingFacts {
    std::string originator;
    std::string replyAddress;
    std::string autoSubmitted;
    std::string precedence;
    bool listHeader = false;   // List-Id or List-Unsubscribe present
};
IncomingFacts ReadIncomingFacts(CFile& file, QueueFileType type, const std::string& originator,
                                const std::string& replyAddress);
// Why no automatic reply may be sent ("" when one may).
std::string NoAutoReplyReason(const IncomingFacts& facts, const UserRecord& user);

// --- an external responder's control lines (its standard error) ---
struct ResponderControl {
    std::string from;
    std::vector<std::string> to;
    bool none = false;   // "To: None": nothing is sent
    bool keep = true;
};
// "From:", "To:" and "Keep:" lines; keep starts as given.
ResponderControl ParseResponderControl(std::string_view text, bool keep);

// --- the simple responder's text, apart from files and delivery ---
struct SimpleResponse {
    std::string sender;
    std::string subject;
    std::vector<std::string> lines;
    bool keep = true;
    bool appendMessage = false;
    bool stopped = false;   // "<OnlyOnce" found the sender answered before
};
struct ResponderInput {
    std::string originator;
    std::string subject;                     // of the incoming message
    std::function<bool()> answeredBefore;    // "<OnlyOnce": checks and records
    std::function<bool(const std::string& path, std::vector<std::string>& lines)> readInclude;
};
// Reads the responder's lines into `out` (whose sender, subject and keep
// hold the defaults).
void BuildSimpleResponse(const std::vector<std::string>& fileLines, const ResponderInput& in,
                         SimpleResponse& out);
// One text line with its {substitutions} and \ escapes.
std::string SubstituteLine(std::string_view line, const ResponderInput& in,
                           const SimpleResponse& response, const std::string& section);

}  // namespace qelta
