// QueueView - the queue summary, the queue browser's rows, the message
// viewer's pages and deleting, for the console.
//
// Queue names are the users' ids and "*OutQueue". A queue name from outside
// is looked up in the user list and every path is built from the stored
// id; a file name from outside must pass IsSafeFileName and be in the
// queue's current listing. Rows' header texts are read only for the rows of
// the page asked for, so a large mailbox costs one directory listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

inline constexpr char kOutQueueName[] = "*OutQueue";
inline constexpr char kLockFailed[] = "Attempt to lock Mailbox Failed. Please retry later.";

struct QueueCount {
    std::string name;
    int32_t pending = 0;
};
// Every user in list order, then "*OutQueue".
std::vector<QueueCount> QueueSummary();

struct QueueRow {
    std::string file;
    std::string party;     // "From" of a mailbox file, "To" of an outgoing one
    std::string subject;
    std::string sent;
    uint64_t size = 0;
    int64_t timeMs = 0;
};

struct QueuePage {
    bool outgoing = false;
    bool locked = false;   // held by someone else now (a POP3 session, the SMTP client)
    size_t total = 0;
    std::vector<QueueRow> rows;
};

// A queue name from outside resolved: the stored user id, or kOutQueueName;
// false when it names no queue.
bool ResolveQueue(std::string_view name, std::string& stored);

// Rows offset..offset+limit of the queue in arrival order (newest first
// when newestFirst). False when the queue does not exist.
bool ListQueue(const std::string& queue, size_t offset, size_t limit, bool newestFirst, QueuePage& out);

// Header texts of one file's first bytes (tests and the listing).
QueueRow MailboxRowTexts(std::string_view data);
QueueRow OutgoingRowTexts(std::string_view data);

// The header of an outgoing file as the viewer shows it (the lines before
// the empty line): each field with its continuation lines joined, its
// addresses rewritten as they will be sent, then one "name: value" line
// and the value's further lines indented under it.
std::string FormatOutgoingHeader(std::string_view header);

enum class QueueResult { Ok, NoQueue, NoFile, Locked, Failed };

struct MessagePage {
    std::string text;       // bytes of the message text
    uint64_t offset = 0;    // where text starts, within the message text
    uint64_t total = 0;     // length of the whole message text
};
// Up to limit bytes of a message's text from offset (the envelope or the
// message number left out; an outgoing file's header as
// FormatOutgoingHeader gives it).
QueueResult ReadMessagePage(const std::string& queue, const std::string& file, uint64_t offset,
                            uint64_t limit, MessagePage& out);

// Deletes one message under the mailbox lock (the outgoing queue's lock
// for "*OutQueue"), lowers the counts and logs it with the admin's name.
QueueResult DeleteMessage(const std::string& queue, const std::string& file, const std::string& admin);

}  // namespace qelta
