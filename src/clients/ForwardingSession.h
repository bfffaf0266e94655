// ForwardingSession - the SMTP dialogue that hands one forwarding queue file
// to its host, on a connection that is already open.
//
// Greeting, EHLO (HELO when the host does not know EHLO), STARTTLS when the
// host offers it and the rule allows it, MAIL, RCPT, DATA, the text with
// dot-stuffing, the final dot, QUIT. Each command waits for its reply (no
// pipelining is assumed of a host). Replies are read and judged as the SMTP
// client reads them. The result says how the dialogue ended, so the caller
// settles the file: only a positive reply to the final dot means sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clients/ForwardTarget.h"
#include "net/Tls.h"

namespace qelta {

class CFile;
class Socket;

enum class ForwardOutcome {
    Sent,        // the host took the message
    Temporary,   // a 4xx reply: try again later
    Insecure,    // TLS could not be had as the rule asks: try again later
    Refused,     // a 5xx reply: report, archive
    BadFile,     // the envelope is not one the forwarder can send
    Broken,      // the connection failed before the host took the message
    Unknown,     // the connection failed after the final dot: it may have arrived
};

struct ForwardJob {
    std::string sender;
    std::string rcptLine;       // "RCPT TO:<...>" without the "*"
    uint64_t textOffset = 0;    // first byte of the message text in the file
    std::string heloName;
    ForwardOptions options;
    TlsClientOptions tls;       // host and CA file; verify comes from options
    // Called at once when the host has taken the message, before QUIT, so
    // the file is settled with the least time for a crash in between.
    std::function<void()> accepted;
};

struct ForwardResult {
    ForwardOutcome outcome = ForwardOutcome::Broken;
    std::string reply;          // the reply that ended it, or the reason
    std::string lastCommand;
    bool connectionUsable = true;
};

// Runs the dialogue for the file (open for reading).
ForwardResult RunForwardingSession(Socket& socket, CFile& file, const ForwardJob& job);

// What a message text shows of itself before it is sent: its header lines,
// Subject ("<No Subject>" when it has none) and the receipt address named by
// one of the Transmit fields.
struct MessageHead {
    std::vector<std::string> lines;
    std::string subject;
    std::string receipt;
};
MessageHead ReadMessageHead(CFile& file, uint64_t textOffset,
                            const std::vector<std::string>& transmitNames);

}  // namespace qelta
