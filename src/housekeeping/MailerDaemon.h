// MailerDaemon - commands by mail to "Mailer_Daemon".
//
// The SMTP server copies each message for Mailer_Daemon into an "MD" queue
// file (a Remote file: sender field, envelope, message); the housekeeper
// reads the command from its subject and, for the commands that take one,
// its body, carries it out and answers from Mailer_Daemon. Commands that
// read or change a user's plan or settings act only for a sender who gives
// the user's name and password in the body (USERNAME/PASSWORD lines); a
// user without a password cannot be identified by mail. Changes are taken
// only from senders in a local domain; nothing is ever mailed to a sender
// outside them or to a robot: what there is to say about such a message
// goes into the named user's own mailbox, or nowhere. A change is saved
// before its reply is sent, and a failed save is said in the reply. Replies
// to retrieval queries append to the POP3 client's request file of a
// configured mail server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/QueueStep.h"
#include "store/UserRecord.h"

namespace qelta {

// Who sent a command: a sender in a local domain, anyone else, or a robot
// (the null sender, a mailer daemon, mail marked automatic or from a list).
enum class DaemonSender { Local, Remote, Robot };

struct DaemonCommand {
    std::string originator;          // the envelope sender, as stored
    std::string subject;             // trimmed; "" when there is none
    std::vector<std::string> body;   // only for the commands that take one
    // Header facts that mark automatic mail.
    std::string autoSubmitted;
    std::string precedence;
    bool listHeader = false;
    // Set by RunDaemonCommand.
    DaemonSender from = DaemonSender::Local;
};

DaemonSender ClassifySender(const DaemonCommand& command);

// True for the subjects whose command reads the body.
bool DaemonWantsBody(std::string_view subject);
// Reads an MD file; false (last error set) when it cannot be opened.
bool ReadDaemonCommand(const std::string& path, DaemonCommand& out);

// The user the body's USERNAME and PASSWORD lines identify (the last of
// each counts); none for a wrong or empty password or an unknown name. The
// password goes through the logon throttle with `address` (the sender): a
// wrong one counts, and while a delay is pending it is not looked at.
std::optional<UserRecord> ValidateDaemon(const std::vector<std::string>& body,
                                         const std::string& address = {});
// The user a USERNAME line names, without any password check.
const UserRecord* NamedUser(const std::vector<std::string>& body);

// What the body of Set Assistant and Set Forwarding asks for (the last
// matching line counts); found is false when no line matches.
struct AssistantRequest {
    bool found = false;
    std::string value;    // one line, untrimmed of nothing inside
    bool only = false;
};
AssistantRequest ParseAssistantRequest(const std::vector<std::string>& body);
struct ForwardRequest {
    bool found = false;
    std::string value;    // "" turns forwarding off
};
// currentForward: what "FORWARD ON" restores.
ForwardRequest ParseForwardRequest(const std::vector<std::string>& body, const std::string& currentForward);

// Carries a command out; Later when ConfigLock stayed busy (nothing was
// changed or sent then).
QueueResult RunDaemonCommand(const DaemonCommand& command);

// The housekeeper's step for one MD file.
QueueResult MailerDaemonStep(const std::string& path);

// --- used by the commands (MailerDaemon*.cpp) ---
namespace daemon_internal {
// Mails text ("\n" line ends) from Mailer_Daemon.
void Reply(const std::string& to, const std::string& subject, const std::string& text);
// Answers the sender, only when it is local (a user's address goes straight
// into that user's own mailbox); anyone else is never mailed, so a forged
// sender gets no backscatter.
void ToOriginator(const DaemonCommand& c, const std::string& subject, const std::string& text);
// Into the user's own mailbox, past any forwarding or assistant.
void ToMailbox(const UserRecord& user, const std::string& subject, const std::string& text);
// One notice or alert per key an hour (keys compared without case).
bool NoticeAllowed(const std::string& key);
// Tests only: forgets the notices sent.
void ResetNoticesForTesting();
// Whether the originator is (an address of) this user.
bool SameUser(const std::string& originator, const UserRecord& user);
// Takes ConfigLock within 10 s (on the Clock); false when it stayed busy.
bool TakeConfigLock();
// Tests only: how long TakeConfigLock waits.
void SetConfigWaitForTesting(uint32_t ms);

QueueResult SetAssistant(const DaemonCommand& c);
QueueResult QueryAssistant(const DaemonCommand& c);
QueueResult SetForwarding(const DaemonCommand& c);
QueueResult QueryForwarding(const DaemonCommand& c);
QueueResult InMailSwitch(const DaemonCommand& c);
}  // namespace daemon_internal

}  // namespace qelta
