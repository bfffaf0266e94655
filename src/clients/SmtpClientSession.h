// SmtpClientSession - one conversation with the provider's SMTP server that
// sends the outgoing queue, one transaction per queue file.
//
// The conversation reads a whole reply per turn and hands it to the handler
// of the command it answers (a table, by the last command sent). Handlers
// decide the fate of each recipient: accepted, refused for good (5xx: one
// failure report to the sender), refused for now (4xx: kept for the next
// run) or left for another connection by the domain filters. A file is
// settled only once its transaction is over; until then it stays whole in
// the queue, so a lost connection loses nothing. MAIL.LOG lines, the
// summary event and the transmission receipt follow the server's acceptance
// of the final dot and name only the recipients it accepted.
//
// The greeting is answered with EHLO (HELO when the server refuses it).
// A server that offers PIPELINING (RFC 2920) gets MAIL, every RCPT and
// DATA in one write, and the replies are then taken in the order sent;
// the fate of each recipient and of the file is decided as one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clients/SentFiles.h"
#include "clients/SmtpQueue.h"
#include "clients/SmtpWorkList.h"
#include "clients/SmtpReply.h"
#include "core/CFile.h"
#include "net/Tls.h"
#include "router/QueueFile.h"

namespace qelta {

class Socket;

// The last command sent; the numbers are those the alerts speak of.
enum class SmtpCommand : int {
    Helo = 0,
    Mail = 1,
    Rcpt = 2,
    Data = 3,
    Rset = 6,
    Greeting = 7,
    EndOfMessage = 8,
    Ehlo = 9,
    StartTls = 10,
    Auth = 11,          // AUTH PLAIN with its response
    AuthLogin = 12,     // AUTH LOGIN
    AuthUser = 13,      // the LOGIN user name
    AuthPassword = 14,  // the LOGIN password
    LoneDot = 15,       // ends a DATA the server took without a recipient
};

struct SmtpClientConfig {
    std::string queueDir;
    std::vector<std::string> filters;        // the connection's DomainFilters
    std::string heloName;
    std::vector<std::string> transmitNames;  // fields naming a receipt address
    uint32_t maxQueueDays = 5;               // 0: temporary refusals never expire
    std::vector<std::string> firstFiles;     // the sendable files found at start
    // Shared by the connections of one run; made from firstFiles when none.
    std::shared_ptr<SmtpWorkList> work;
    // TLS and logon: with starttls the session switches before anything but
    // EHLO is sent (implicit TLS is started by the thread before Run); with
    // an authUser it logs on, and never over a connection without TLS unless
    // authWithoutTls. Without either a refused EHLO falls back to HELO.
    bool starttls = false;
    TlsClientOptions tls;
    std::string authUser;
    std::string authPassword;
    bool authWithoutTls = false;
};

class SmtpClientSession {
public:
    SmtpClientSession(Socket& socket, SmtpClientConfig config);
    SmtpClientSession(const SmtpClientSession&) = delete;
    SmtpClientSession& operator=(const SmtpClientSession&) = delete;

    // From the greeting to QUIT, or to the loss of the connection.
    void Run();
    // True when the run ended without QUIT (the connection failed).
    bool Lost() const { return phase_ == Phase::Closed; }

private:
    enum class Phase { Running, Done, Closed };
    enum class RcptState { Pending, Filtered, Accepted, Deferred, Refused };
    struct Rcpt {
        std::string line;      // "RCPT TO:<...>" as queued, without "*"
        std::string address;   // between the angle brackets
        RcptState state = RcptState::Pending;
        std::string reply;
        bool expired = false;  // refused for now, but too old to keep
    };
    using Handler = void (SmtpClientSession::*)(const SmtpReply&);
    struct HandlerEntry {
        SmtpCommand command;
        Handler handler;
    };
    static const HandlerEntry kHandlers[];

    // Handlers, by the command the reply answers.
    void OnGreeting(const SmtpReply& reply);
    void OnHelo(const SmtpReply& reply);
    void OnMail(const SmtpReply& reply);
    void OnRcpt(const SmtpReply& reply);
    void OnData(const SmtpReply& reply);
    void OnEndOfMessage(const SmtpReply& reply);
    void OnRset(const SmtpReply& reply);
    void OnEhlo(const SmtpReply& reply);
    void OnStartTls(const SmtpReply& reply);
    void OnAuth(const SmtpReply& reply);
    void OnLoneDot(const SmtpReply& reply);
    // A reply to one of the commands sent together, in the order sent.
    void OnPipelined(SmtpCommand command, const SmtpReply& reply);

    // Steps.
    void SendHello();
    void StartNextFile();
    bool PickFile();
    bool OpenFile(const std::string& path);
    void NextRecipient();
    void SendEnvelopeAtOnce();
    void TakeRcptReply(Rcpt& r, const SmtpReply& reply);
    void SendMessageText();
    void Sent();
    // The envelope lines still owed after this transaction (deferred or
    // left for another connection).
    std::vector<std::string> KeptLines() const;
    // After the provider took the message: one unlink or rename of the
    // queue file, before anything else is written.
    void MarkSent();
    void ReportRefusedRecipients();
    void ProtocolError(const SmtpReply& reply);
    void DeferTransaction();
    void RefuseTransaction(const SmtpReply& reply);
    void Settle();
    void SendRset();
    void Fatal(const SmtpReply& reply);
    void ConnectionLost();
    bool Send(SmtpCommand command, const std::string& text);
    // A command carrying a credential: the trace and alerts show `shown`.
    bool SendSecret(SmtpCommand command, const std::string& text, const char* shown);
    void SendEhlo();
    void StartAuth(const std::vector<std::string>& keywords);
    // TLS or logon cannot be had as configured: alert, log and QUIT (or,
    // when the connection is unusable, just end).
    void SecurityFailed(const std::string& reason, bool connectionUsable);

    bool Expires(const SmtpReply& reply) const;
    void Report(const std::string& text, const std::vector<std::string>* lines);
    void LogSentMail(const char* what, bool acceptedOnly) const;
    std::vector<std::string> Addresses(bool acceptedOnly) const;
    void CloseFile();

    Socket& socket_;
    SmtpClientConfig config_;
    Phase phase_ = Phase::Running;
    SmtpCommand last_ = SmtpCommand::Greeting;
    std::string lastText_;
    bool loggedOn_ = false;
    bool pipelining_ = false;   // the server offered PIPELINING
    // Replies still owed to commands sent together, in order.
    std::deque<SmtpCommand> owed_;
    std::vector<size_t> owedRcpts_;   // rcpts_ indexes of the RCPTs sent together
    size_t owedRcptNext_ = 0;
    SmtpReply mailReply_;
    // What follows the reply to a lone dot.
    std::function<void()> afterLoneDot_;


    // The current file.
    CFile file_;
    bool haveFile_ = false;
    std::string path_;
    QueueEnvelope envelope_;
    std::string sender_;   // mapped to the reply address
    bool expired_ = false;
    std::vector<Rcpt> rcpts_;
    size_t rcptIndex_ = 0;
    int accepted_ = 0;
    std::string subject_;
    std::vector<std::string> headerLines_;
    std::string receipt_;
    // Written before the final dot when some recipients stay queued.
    QueueReplacement replacement_;
    SentFiles sent_;
};

// Envelope lines of a queue file that are recipients ("RCPT TO:", any case).
bool IsRcptCommand(const std::string& command);

}  // namespace qelta
