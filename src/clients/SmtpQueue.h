// SmtpQueue - the outgoing queue as the SMTP client works on it: which files
// a connection may send, what becomes of a file once its transaction is
// over, and the name the client gives itself in HELO.
//
// A file leaves the queue only when every recipient is settled. Recipients
// kept back (a temporary refusal, a domain another connection serves) are
// written into a replacement of the file: whole, synced, with the original's
// time (the age limit and the queue's order go by it), then renamed over the
// original in one step, so an interrupted run sends nobody twice and loses
// nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "router/QueueFile.h"

namespace qelta {

class CFile;
class NewMessageFile;
struct ServerSettings;

// The queue files (full paths) the filters let this connection send, in
// queue order, leaving out the names in `skip`. Taken under StoreLock.
std::vector<std::string> SendableQueueFiles(const std::string& queueDir,
                                            const std::vector<std::string>& filters,
                                            const std::set<std::string>& skip = {});

// Closes the file and deletes it, or archives it under its "A" name (bad)
// or "D" name (sent, with KeepFiles); with count the outgoing count falls.
void DisposeQueueFile(CFile& file, bool bad, bool count);

// Deletes the queue file at path, or with KeepFiles renames it to its "D"
// name: one step, whatever else follows. An open CFile of it can still be
// read. With count the outgoing count falls.
void RemoveQueueFile(const std::string& path, bool count);

// A replacement of the queue file at path holding only the envelope lines
// `keep` ("RCPT TO:<...>" without the "*"), with the same sender field and
// text. It is written and synced beforehand, so that once the provider has
// taken the message the file is settled by one rename and nothing else.
// With KeepFiles the original is archived under its "D" name (a link) when
// prepared. Discarded by destruction unless committed.
class QueueReplacement {
public:
    QueueReplacement();
    ~QueueReplacement();
    QueueReplacement(const QueueReplacement&) = delete;
    QueueReplacement& operator=(const QueueReplacement&) = delete;

    // False (last error set, nothing changed) on any failure.
    bool Prepare(const std::string& path, const QueueEnvelope& envelope,
                 const std::vector<std::string>& keep);
    bool Ready() const { return !path_.empty(); }
    // Puts it in place of the original; false (last error set, the
    // original left as it was) on failure.
    bool Commit();
    void Discard();

private:
    std::string path_;
    std::string archive_;
    std::unique_ptr<NewMessageFile> file_;
};

// Prepare and Commit at once. False (last error set, the original left as
// it was) on any failure.
bool KeepRecipients(const std::string& path, const QueueEnvelope& envelope,
                    const std::vector<std::string>& keep);

// Age of the file at path by its modification time, in ms (0 when unknown).
int64_t QueueFileAgeMs(const std::string& path);

// The name given in HELO: a fully qualified name of this machine. The
// announced host name when it has a dot, else the system's canonical name,
// else the host name qualified with the first local domain.
std::string HeloName(const ServerSettings& settings);

}  // namespace qelta
