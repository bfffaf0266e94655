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
#include <set>
#include <string>
#include <vector>

#include "router/QueueFile.h"

namespace qelta {

class CFile;
struct ServerSettings;

// The queue files (full paths) the filters let this connection send, in
// queue order, leaving out the names in `skip`. Taken under StoreLock.
std::vector<std::string> SendableQueueFiles(const std::string& queueDir,
                                            const std::vector<std::string>& filters,
                                            const std::set<std::string>& skip = {});

// Closes the file and deletes it, or archives it under its "A" name (bad)
// or "D" name (sent, with KeepFiles); with count the outgoing count falls.
void DisposeQueueFile(CFile& file, bool bad, bool count);

// Replaces the queue file at path by one holding only the envelope lines
// `keep` ("RCPT TO:<...>" without the "*"), with the same sender field and
// text. With KeepFiles the original is archived under its "D" name first.
// False (last error set, the original left as it was) on any failure.
bool KeepRecipients(const std::string& path, const QueueEnvelope& envelope,
                    const std::vector<std::string>& keep);

// Age of the file at path by its modification time, in ms (0 when unknown).
int64_t QueueFileAgeMs(const std::string& path);

// The name given in HELO: a fully qualified name of this machine. The
// announced host name when it has a dot, else the system's canonical name,
// else the host name qualified with the first local domain.
std::string HeloName(const ServerSettings& settings);

}  // namespace qelta
