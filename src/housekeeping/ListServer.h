// ListServer - the mail robot that lists mailing lists, subscribes and
// unsubscribes the sender, and lets a list's moderator add and remove
// members by mail.
//
// The router queues every message for ListServerName as an "LS" file (the
// message text only, LF line ends); the housekeeper reads its header for
// the reply address (Reply-To, else From), carries the body's commands out
// one line at a time and answers with one "ListServer Response". The
// commands themselves run against a ListServerContext, so they can be
// driven without the server's locks and files. A SUBscribe from outside
// the local domains is only carried out once the address has answered a
// confirmation request, so nobody can subscribe a third party.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/QueueStep.h"
#include "router/QueueFile.h"

namespace qelta {

class CFile;
class CUserList;
class CUserListList;

// What the header of a ListServer message says.
struct LsOrigin {
    std::string replyAddress;   // Reply-To, else From; "" when neither holds one
    std::string subject;
    // Sent by a program (null or daemon return path, Auto-Submitted other
    // than "no", Precedence bulk, list or junk): it gets no response.
    bool automatic = false;
};

// Reads header lines (folded lines joined) up to the empty line.
class LsHeaderReader {
public:
    void Line(std::string_view line);
    LsOrigin Result();

private:
    void EndField();

    std::string field_, value_;
    std::string from_, replyTo_;
    bool haveFrom_ = false, haveReplyTo_ = false;
    LsOrigin origin_;
};

// The requester: the reply address, reduced to its part before the "@"
// when it is in one of our domains.
std::string LsRequester(const std::string& replyAddress);

// A message the robot sends besides its response.
struct LsNotice {
    std::string to;
    std::string subject;
    std::string text;      // "\n" line ends
    std::string replyTo;   // "" for none
    const CUserList* moderatorOf = nullptr;   // set: to the list's moderator
};

// Where pending confirmations are asked for.
enum class PendingResult { Added, AlreadyRecent, Failed };

class ListServerContext {
public:
    virtual ~ListServerContext();
    // ConfigLock within a second; false when it stayed busy.
    virtual bool TakeConfigLock() = 0;
    virtual void ReleaseConfigLock() = 0;
    virtual std::shared_ptr<const CUserListList> Lists() = 0;
    // Changes and saves the lists; false when nothing was changed or saved.
    virtual bool Change(const std::function<bool(CUserListList&)>& change) = 0;
    // The lines of an optional text file; empty when it does not exist.
    virtual std::vector<std::string> TextFile(const char* name) = 0;
    // The list's WELCOME.MSG; false when it has none.
    virtual bool Welcome(const CUserList& list, std::vector<std::string>& lines) = 0;
    virtual void Send(const LsNotice& notice) = 0;
    // A pending confirmation of address for list; token set when Added.
    virtual PendingResult AddPending(const CUserList& list, const std::string& address,
                                     std::string& token) = 0;
    // Takes the pending confirmation with token away; its address, or "".
    virtual std::string TakePending(const CUserList& list, const std::string& token) = 0;
};

struct ListServerResult {
    std::vector<std::string> lines;   // the response body (a line may hold "\n")
    bool aborted = false;             // ConfigLock stayed busy: nothing sent, run again
};

// Carries the commands of one message out. next gives the body's lines in
// order and false at the end.
ListServerResult RunListServer(ListServerContext& context, const LsOrigin& origin,
                               const std::function<bool(std::string&)>& next);

// --- The queue and the housekeeper's step (ListServerQueue.cpp) ---
// The router's hand-over: writes the LS file. False when it could not.
bool ListServerMessage(CFile& file, QueueFileType type);
// One LS file.
QueueResult ListServerStep(const std::string& path);
// Tests only: how long the step waits for ConfigLock.
void SetListServerConfigWaitForTesting(uint32_t ms);

}  // namespace qelta
