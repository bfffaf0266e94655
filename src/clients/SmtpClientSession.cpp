// SmtpClientSession - the conversation that sends the outgoing queue.
#include "clients/SmtpClientSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "clients/CycleTally.h"
#include "clients/DomainFilters.h"
#include "clients/SmtpClientTexts.h"
#include "clients/SmtpMessageText.h"
#include "clients/SmtpQueue.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/StatusHistory.h"
#include "net/Socket.h"
#include "router/ComposedMessage.h"
#include "router/ReplyAddress.h"
#include "router/Router.h"
#include "router/RouterHooks.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

// Caps what Send remembers for the alert in Fatal. A pipelined envelope can be far longer; its
// start, the MAIL command, is what remains.
constexpr size_t kLastTextMax = 999;
// The LL makes the product 64-bit, which the queue age needs: 30 days are 2,592,000,000 ms, more
// than a 32-bit int holds.
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr uint32_t kAlertSubjectProblem = 258;
constexpr uint32_t kAlertStalled = 219;
constexpr size_t kSubjectMax = 99;

// The result points into the caller's bytes and must not outlive them. Text of blanks only gives
// an empty view.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The address between the first "<" and a later ">"; the text itself when
// it has none.
std::string AngleAddress(const std::string& line) {
    // "RCPT TO:<joe> X" gives "joe". With no "<", or no ">" after it, the whole line comes back,
    // so reports and logs still have something to show.
    const size_t open = line.find('<');
    if (open == std::string::npos) return line;
    const size_t close = line.find('>', open + 1);
    if (close == std::string::npos) return line;
    return line.substr(open + 1, close - open - 1);
}

}  // namespace

// Checks the eight bytes of the prefix in any case and nothing after them, so a bare "RCPT TO:"
// passes too.
bool IsRcptCommand(const std::string& command) {
    return command.size() >= 8 && ::strncasecmp(command.c_str(), "RCPT TO:", 8) == 0;
}

// Run looks up the handler by last_, the command most recently sent. A command without a row would
// have its reply read and dropped, and the loop would wait for another. The AUTH steps share
// OnAuth, which tells them apart by last_.
const SmtpClientSession::HandlerEntry SmtpClientSession::kHandlers[] = {
    {SmtpCommand::Greeting, &SmtpClientSession::OnGreeting},
    {SmtpCommand::Helo, &SmtpClientSession::OnHelo},
    {SmtpCommand::Mail, &SmtpClientSession::OnMail},
    {SmtpCommand::Rcpt, &SmtpClientSession::OnRcpt},
    {SmtpCommand::Data, &SmtpClientSession::OnData},
    {SmtpCommand::EndOfMessage, &SmtpClientSession::OnEndOfMessage},
    {SmtpCommand::Rset, &SmtpClientSession::OnRset},
    {SmtpCommand::Ehlo, &SmtpClientSession::OnEhlo},
    {SmtpCommand::StartTls, &SmtpClientSession::OnStartTls},
    {SmtpCommand::Auth, &SmtpClientSession::OnAuth},
    {SmtpCommand::AuthLogin, &SmtpClientSession::OnAuth},
    {SmtpCommand::AuthUser, &SmtpClientSession::OnAuth},
    {SmtpCommand::AuthPassword, &SmtpClientSession::OnAuth},
    {SmtpCommand::LoneDot, &SmtpClientSession::OnLoneDot},
};

// Only a reference to the socket is kept, so the caller's socket must outlive the session.
SmtpClientSession::SmtpClientSession(Socket& socket, SmtpClientConfig config)
    : socket_(socket), config_(std::move(config)) {
    if (!config_.work)
        config_.work = std::make_shared<SmtpWorkList>(config_.queueDir, config_.filters, config_.firstFiles);
}

// Reads before it sends, since an SMTP server speaks first. Each pass takes one reply, and its
// handler either sends the next command or moves phase_ away from Running, which ends the loop.
// Done means the connection still works and gets a QUIT; Closed means nothing more can be sent.
void SmtpClientSession::Run() {
    // Each command waits for its reply anyway; holding small sends back for
    // an acknowledgement would only add the peer's delayed-ACK time to each.
    int one = 1;
    ::setsockopt(socket_.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (phase_ == Phase::Running) {
        SmtpReply reply;
        auto next = [this](std::string& line) {
            return socket_.RecvLine(line, TraceSmtpClient, 0);
        };
        if (!ReadReply(next, reply)) {
            ConnectionLost();
            break;
        }
        if (reply.kind == ReplyClass::Protocol) {
            ProtocolError(reply);
            break;
        }
        if (reply.kind != ReplyClass::Positive) LogPrintf(0, text::kReceivedError, reply.text.c_str());
        // While replies to a pipelined envelope are due, last_ is Data for all of them, so the
        // table would choose wrongly. owed_ holds the commands in the order sent; once it is
        // empty, replies go through the table again.
        if (!owed_.empty()) {
            const SmtpCommand command = owed_.front();
            owed_.pop_front();
            OnPipelined(command, reply);
            continue;
        }
        for (const HandlerEntry& entry : kHandlers) {
            if (entry.command == last_) {
                (this->*entry.handler)(reply);
                // Needed because the handler usually changes last_. After OnGreeting has sent
                // EHLO, going on down the table would reach the Ehlo row and hand the greeting to
                // OnEhlo.
                break;
            }
        }
    }
    // A file still open here was not settled. Closing it leaves the queue file as it is for a
    // later run.
    CloseFile();
    if (phase_ == Phase::Done) {
        LogPrintf(2, text::kSendQuit);
        // Sent past Send, since no handler follows. The answer to QUIT is read and ignored: it
        // changes nothing for the files already settled.
        if (socket_.SendText(text::kQuitCommand, TraceSmtpClient, 0)) {
            std::string ignored;
            socket_.RecvLine(ignored, TraceSmtpClient, 0);
        }
        StatusPrintf(text::kStatusLoggingOff);
    } else {
        StatusPrintf(text::kStatusDisconnected);
    }
}

// last_ and lastText_ are set before the send, so they name the command even when it fails.
// Callers may ignore the result, because a failure sets phase_ to Closed and Run stops. The line
// is traced as it is, so credentials go through SendSecret instead.
bool SmtpClientSession::Send(SmtpCommand command, const std::string& line) {
    last_ = command;
    lastText_ = line.substr(0, kLastTextMax);
    if (socket_.SendText(line, TraceSmtpClient, 0)) return true;
    LogPrintf(0, text::kSendFailed, socket_.LastErrorText().c_str());
    phase_ = Phase::Closed;
    return false;
}

void SmtpClientSession::ConnectionLost() {
    replacement_.Discard();
    // Only a loss after the final dot leaves the outcome open. SendMessageText puts last_ back to
    // Data when the dot did not go out, and a lone dot has its own command, so neither lands here.
    if (last_ == SmtpCommand::EndOfMessage && haveFile_) {
        // The server may have taken the message: keeping the file risks a
        // second copy, dropping it risks losing the only one.
        LogPrintf(0, text::kNoDotReply, path_.c_str());
        LogSentMail(text::kNoReplyTo, true);
    } else {
        LogPrintf(0, text::kServerClosed);
    }
    phase_ = Phase::Closed;
}

void SmtpClientSession::ProtocolError(const SmtpReply& reply) {
    // Not a reply: what became of the last command is unknown, so this
    // ends as a lost connection does, the file kept whole.
    LogPrintf(0, reply.tooLong ? text::kReplyTooLong : text::kNoReplyCode, reply.text.c_str());
    ConnectionLost();
}

// Ends the run but not the connection: Done still lets Run say QUIT. The current file is not
// settled, so it stays queued.
void SmtpClientSession::Fatal(const SmtpReply& reply) {
    AdminAlert(false, kAlertSubjectProblem, kAlertStalled, reply.text.c_str(), path_.c_str(),
               lastText_.c_str());
    LogPrintf(0, text::kClosingOnError);
    phase_ = Phase::Done;
}

// --- Greeting ---

void SmtpClientSession::OnGreeting(const SmtpReply& reply) {
    if (reply.kind != ReplyClass::Positive) return Fatal(reply);
    SendHello();
}

// EHLO is tried first in every case; OnEhlo falls back to HELO when the server refuses it and
// neither STARTTLS nor a logon is configured.
void SmtpClientSession::SendHello() { SendEhlo(); }

void SmtpClientSession::OnHelo(const SmtpReply& reply) {
    if (reply.kind != ReplyClass::Positive) return Fatal(reply);
    StartNextFile();
}

// A refused RSET ends the run, since the next MAIL could otherwise fall into a transaction the
// server still holds open.
void SmtpClientSession::OnRset(const SmtpReply& reply) {
    if (reply.kind != ReplyClass::Positive) return Fatal(reply);
    StartNextFile();
}

// --- Picking a file ---

void SmtpClientSession::StartNextFile() {
    // Reached after the hello or logon, after each RSET and straight after a sent message. With no
    // file left, Done makes Run finish with QUIT.
    if (!PickFile()) {
        phase_ = Phase::Done;
        return;
    }
    LogPrintf(3, text::kSendMail, envelope_.sender.c_str());
    StatusPrintf(text::kStatusSendingFrom, envelope_.sender.c_str());
    // The address mapping works on a copy. envelope_ keeps the sender as the queue file has it,
    // and that is what a rewritten file is built from.
    sender_ = envelope_.sender;
    MapReplyAddressOnly(sender_);
    // The batch is used only when at least one recipient is pending, or DATA would follow MAIL
    // without any RCPT. With none, the step-by-step path ends in NextRecipient, which settles the
    // file.
    for (const Rcpt& r : rcpts_) {
        if (pipelining_ && r.state == RcptState::Pending) return SendEnvelopeAtOnce();
    }
    Send(SmtpCommand::Mail, Format(text::kMailCommand, sender_.c_str()));
}

// Sends MAIL, a RCPT for each pending recipient and DATA in one write, and notes in owed_ which
// replies are due. Two pending recipients make four: Mail, Rcpt, Rcpt, Data. DATA has to come
// last, since the server's answer decides whether text may follow.
void SmtpClientSession::SendEnvelopeAtOnce() {
    std::string batch = Format(text::kMailCommand, sender_.c_str());
    owed_ = {SmtpCommand::Mail};
    owedRcpts_.clear();
    owedRcptNext_ = 0;
    for (size_t i = 0; i < rcpts_.size(); ++i) {
        if (rcpts_[i].state != RcptState::Pending) continue;
        LogPrintf(3, text::kSendRcpt, rcpts_[i].line.c_str());
        batch += Format(text::kEnvelopeCommand, rcpts_[i].line.c_str());
        owed_.push_back(SmtpCommand::Rcpt);
        // Stores the index in rcpts_, as filtered entries are skipped: of three recipients with
        // the second filtered, owedRcpts_ is 0, 2.
        owedRcpts_.push_back(i);
    }
    LogPrintf(3, text::kSendData);
    batch += Format(text::kEnvelopeCommand, envelope_.dataCommand.c_str());
    owed_.push_back(SmtpCommand::Data);
    // Sent as Data, so a connection lost before the text counts as nothing delivered. After a
    // failed send no replies will come, hence the cleared queue.
    if (!Send(SmtpCommand::Data, batch)) owed_.clear();
}

// Replies to MAIL and RCPT are only recorded. What to do is decided at the DATA reply, because a
// command sent earlier would have its answer mixed up with those still due.
void SmtpClientSession::OnPipelined(SmtpCommand command, const SmtpReply& reply) {
    if (command == SmtpCommand::Mail) {
        mailReply_ = reply;
        return;
    }
    const bool mailTaken = mailReply_.kind == ReplyClass::Positive;
    if (command == SmtpCommand::Rcpt) {
        // Refusals that only echo a refused MAIL say nothing of the recipient.
        Rcpt& r = rcpts_[owedRcpts_[owedRcptNext_++]];
        if (mailTaken) TakeRcptReply(r, reply);
        return;
    }
    // DATA: every reply of the envelope is in.
    if (mailTaken && accepted_ > 0) return OnData(reply);
    std::function<void()> end;
    if (!mailTaken) {
        // Copied into the lambda because it may run one reply later, after the lone dot. The
        // choice inside is the one OnMail makes.
        const SmtpReply mail = mailReply_;
        end = [this, mail] {
            if (mail.kind == ReplyClass::Temporary && !expired_) return DeferTransaction();
            RefuseTransaction(mail);
        };
    } else {
        end = [this] {
            LogPrintf(0, text::kNoValidRecipients);
            Settle();
            SendRset();
        };
    }
    // With DATA refused the server is back at commands and the ending can run now. Otherwise it
    // waits for message text, and an RSET would be read as part of it.
    if (reply.kind != ReplyClass::Positive) return end();
    // A server that takes DATA without a recipient gets an empty message
    // ended at once (RFC 2920), which it refuses.
    afterLoneDot_ = std::move(end);
    // LoneDot rather than EndOfMessage: if the connection drops now, ConnectionLost must not
    // assume that a message was perhaps delivered.
    Send(SmtpCommand::LoneDot, text::kEndOfMessage);
}

// The reply is ignored whatever it says, since no recipient was accepted. The stored ending is
// taken out first and runs once.
void SmtpClientSession::OnLoneDot(const SmtpReply&) {
    std::function<void()> end = std::move(afterLoneDot_);
    afterLoneDot_ = nullptr;
    if (end) end();
}

// Passes over files that cannot be opened or are malformed until one is ready. Shutdown is checked
// between files only, so a message already begun is carried through.
bool SmtpClientSession::PickFile() {
    for (;;) {
        if (ShuttingDown()) return false;
        const std::string path = config_.work->Next();
        if (path.empty()) return false;
        SetProgress(-1, config_.work->Percent());
        if (OpenFile(path)) return true;
    }
}

bool SmtpClientSession::OpenFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (!file_.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) {
        LogPrintf(-1, text::kCantOpen, path.c_str(), LastErrorText().c_str());
        return false;
    }
    // Needs a readable envelope with a DATA line and nothing but RCPT commands, as these lines are
    // later sent to the server as they stand.
    bool good = ReadQueueEnvelope(file_, envelope_) && envelope_.dataLine;
    for (const std::string& command : envelope_.commands) good = good && IsRcptCommand(command);
    if (!good) {
        LogPrintf(0, text::kBadFile, path.c_str());
        DisposeQueueFile(file_, true, true);
        return false;
    }
    LogPrintf(3, text::kProcessingFile, path.c_str());
    haveFile_ = true;
    path_ = path;
    rcpts_.clear();
    for (const std::string& command : envelope_.commands) {
        Rcpt r;
        r.line = command;
        r.address = AngleAddress(command);
        // The "*" that envelope commands carry in the queue file is put back for the filter. A
        // filtered recipient belongs to another connection: it is not asked for here and stays in
        // the file.
        if (!IsAllowedRecipient("*" + command, config_.filters)) {
            r.state = RcptState::Filtered;
            LogPrintf(3, text::kFilteredRecipient, r.address.c_str());
        }
        rcpts_.push_back(std::move(r));
    }
    rcptIndex_ = 0;
    accepted_ = 0;
    // MAIL.LOG names the Subject even of a message refused before its text.
    subject_ = text::kNoSubject;
    String line;
    // Stops at the empty line that ends the header, and the first Subject wins. This moves the
    // file position, so SendMessageText seeks back to the text before sending.
    while (file_.Getline(line, false) && line.Length() > 0) {
        if (line.Length() >= 8 && ::strncasecmp(line.c_str(), "Subject:", 8) == 0) {
            subject_.assign(TrimBlanks(line.View().substr(8)).substr(0, kSubjectMax));
            break;
        }
    }
    headerLines_.clear();
    receipt_.clear();
    // A limit of 0 days means no expiry; 3 days are 259,200,000 ms. Decided once per file, so all
    // its replies are judged alike.
    expired_ = config_.maxQueueDays != 0 &&
               QueueFileAgeMs(path) > static_cast<int64_t>(config_.maxQueueDays) * kDayMs;
    return true;
}

// --- The envelope ---

bool SmtpClientSession::Expires(const SmtpReply& reply) const {
    // Once the file is past its age limit, a temporary refusal is treated as final and the sender
    // is told.
    return reply.kind == ReplyClass::Temporary && expired_;
}

void SmtpClientSession::OnMail(const SmtpReply& reply) {
    if (reply.kind == ReplyClass::Positive) return NextRecipient();
    if (reply.kind == ReplyClass::Temporary && !expired_) return DeferTransaction();
    RefuseTransaction(reply);
}

// Skips filtered recipients and sends one RCPT; OnRcpt moves the index on and calls back here.
// When none is left it goes on to DATA, or, if nobody was accepted, settles the file and resets
// the transaction MAIL opened.
void SmtpClientSession::NextRecipient() {
    while (rcptIndex_ < rcpts_.size() && rcpts_[rcptIndex_].state != RcptState::Pending) ++rcptIndex_;
    if (rcptIndex_ < rcpts_.size()) {
        const Rcpt& r = rcpts_[rcptIndex_];
        StatusPrintf(text::kStatusSendingTo, r.line.size() > 8 ? r.line.c_str() + 8 : "");
        LogPrintf(3, text::kSendRcpt, r.line.c_str());
        Send(SmtpCommand::Rcpt, Format(text::kEnvelopeCommand, r.line.c_str()));
        return;
    }
    if (accepted_ == 0) {
        LogPrintf(0, text::kNoValidRecipients);
        Settle();
        SendRset();
        return;
    }
    LogPrintf(3, text::kSendData);
    Send(SmtpCommand::Data, Format(text::kEnvelopeCommand, envelope_.dataCommand.c_str()));
}

void SmtpClientSession::OnRcpt(const SmtpReply& reply) {
    TakeRcptReply(rcpts_[rcptIndex_++], reply);
    NextRecipient();
}

// Shared by the step-by-step and the pipelined path. A 450 makes the recipient Deferred in a fresh
// file, but Refused with expired set in one past its limit; a 550 is Refused in both, without
// expired.
void SmtpClientSession::TakeRcptReply(Rcpt& r, const SmtpReply& reply) {
    // 552 to RCPT is "too many recipients" in practice: RFC 5321
    // (4.5.3.1.10) has it treated as temporary.
    const bool temporary = reply.kind == ReplyClass::Temporary || reply.text.compare(0, 3, "552") == 0;
    r.reply = reply.text;
    if (reply.kind == ReplyClass::Positive) {
        r.state = RcptState::Accepted;
        ++accepted_;
    } else if (temporary && !expired_) {
        r.state = RcptState::Deferred;
        LogPrintf(0, text::kRecipientDeferred, r.address.c_str());
    } else {
        r.state = RcptState::Refused;
        r.expired = temporary && expired_;
        LogPrintf(0, text::kRecipientError, r.address.c_str());
    }
}

// --- The message ---

void SmtpClientSession::OnData(const SmtpReply& reply) {
    if (reply.kind == ReplyClass::Positive) {
        // What stays queued is written now, so that the provider's 250 is
        // followed by one rename and nothing else before it.
        const std::vector<std::string> keep = KeptLines();
        // With nobody to keep there is nothing to prepare. A failed Prepare does not stop the
        // message: MarkSent then rewrites the file itself after the 250.
        if (!keep.empty() && !replacement_.Prepare(path_, envelope_, keep))
            LogPrintf(-1, text::kKeepFailed, path_.c_str(), LastErrorText().c_str());
        return SendMessageText();
    }
    if (reply.kind == ReplyClass::Temporary && !expired_) return DeferTransaction();
    RefuseTransaction(reply);
}

// Sends the text up to the final dot and returns without reading; Run passes the server's answer
// to OnEndOfMessage.
void SmtpClientSession::SendMessageText() {
    last_ = SmtpCommand::EndOfMessage;
    lastText_ = text::kLastMessageData;
    MessageTextWriter writer(
        [this](std::string_view bytes) { return socket_.SendText(bytes, TraceSmtpClient, 0); },
        config_.transmitNames);
    bool ok = file_.Seek(envelope_.textOffset);
    String line;
    while (ok && file_.Getline(line, true)) {
        std::string_view v = line.View();
        // Drops one LF and then one CR, so "abc\r\n" and "abc\n" both reach the writer as "abc".
        if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
        if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
        ok = writer.Line(v);
    }
    if (ok) lastText_ = text::kLastTerminator;
    ok = ok && writer.Finish(text::kEndOfMessage);
    // Taken over even after a failure, because the log line below prints subject_.
    subject_ = writer.Subject();
    headerLines_ = writer.HeaderLines();
    receipt_ = writer.ReceiptAddress();
    if (!ok) {
        const std::string error = socket_.LastErrorText();
        LogPrintf(0, text::kSendFailed, error.c_str());
        LogSentMail(Format(text::kSocketErrorTo, error.c_str()).c_str(), true);
        // The dot never went out whole: nothing was taken, nothing doubles.
        last_ = SmtpCommand::Data;
        // Closed, not Done: the server is in the middle of the text and would take a QUIT as one
        // more line of it.
        phase_ = Phase::Closed;
    }
}

void SmtpClientSession::OnEndOfMessage(const SmtpReply& reply) {
    if (reply.kind == ReplyClass::Positive) return Sent();
    // The prepared file drops the accepted recipients, which is right only after a positive reply.
    // It must not be used now that the message was not taken.
    replacement_.Discard();
    if (reply.kind == ReplyClass::Temporary && !expired_) return DeferTransaction();
    RefuseTransaction(reply);
}

// --- Settling a file ---

void SmtpClientSession::Sent() {
    // First, so that a crash during the logging and reports below cannot leave a delivered message
    // queued. file_ stays open until CloseFile, since the summary and the report still use it.
    MarkSent();
    LogSentMail(text::kSentMailTo, true);
    CountSentMessage();
    auto hooks = GetRouterHooks();
    if (hooks->summaryEvent) hooks->summaryEvent(text::kSummarySmtpClient, text::kSummaryName, file_.Size());
    if (!receipt_.empty()) {
        ComposedMessage receipt;
        receipt.subject = text::kTransmissionReceipt;
        receipt.text = text::kReceiptText;
        receipt.lines = &headerLines_;
        Router(receipt_, text::kReportSender, false).DeliverText(receipt);
    }
    ReportRefusedRecipients();
    CloseFile();
    // No RSET is needed, as a positive reply to the final dot ends the transaction.
    StartNextFile();
}

// The recipients who remain in the queue file, in its order. Pending ones are left out, so callers
// must have an outcome for each recipient first; RefuseTransaction sets one before it settles.
std::vector<std::string> SmtpClientSession::KeptLines() const {
    std::vector<std::string> keep;
    for (const Rcpt& r : rcpts_)
        if (r.state == RcptState::Filtered || r.state == RcptState::Deferred) keep.push_back(r.line);
    return keep;
}

void SmtpClientSession::MarkSent() {
    // Of three recipients, one accepted, one deferred and one filtered, two lines are kept and the
    // file is rewritten. With none kept, the whole file leaves the queue.
    const std::vector<std::string> keep = KeptLines();
    if (keep.empty()) {
        // Renamed out of the queue now, deleted off this thread; archived
        // with KeepFiles as before.
        if (GetSettings()->KeepFiles || !sent_.Retire(path_)) RemoveQueueFile(path_, true);
    } else if (replacement_.Ready() ? replacement_.Commit() : KeepRecipients(path_, envelope_, keep)) {
        LogPrintf(1, text::kKeptRewritten, static_cast<int>(keep.size()), path_.c_str());
    } else {
        LogPrintf(-1, text::kKeepFailed, path_.c_str(), LastErrorText().c_str());
    }
}

// The file is closed unchanged and nobody is told. The states noted in rcpts_ are dropped, so a
// later run asks for every recipient again, also those refused this time.
void SmtpClientSession::DeferTransaction() {
    LogPrintf(0, text::kDeferred, path_.c_str());
    CloseFile();
    SendRset();
}

void SmtpClientSession::RefuseTransaction(const SmtpReply& reply) {
    const std::string report =
        Expires(reply) ? Format(text::kTransactionExpired, config_.maxQueueDays, reply.text.c_str())
                       : Format(text::kTransactionRefused, reply.text.c_str());
    // Before Settle, which closes or disposes of the file the report refers to.
    Report(report, nullptr);
    // Must come before the loop: Addresses leaves out refused recipients, and after it there would
    // be nobody to log.
    LogSentMail(text::kRefusedMailTo, false);
    // Everyone this connection tried is answered by that report; only the
    // recipients left for another connection stay queued.
    for (Rcpt& r : rcpts_) {
        if (r.state != RcptState::Filtered && r.state != RcptState::Refused) {
            r.state = RcptState::Refused;
            // An empty reply marks the recipient as covered by the report above. Those refused at
            // RCPT keep theirs, so Settle still reports them with the server's own words.
            r.reply.clear();
        }
    }
    Settle();
    SendRset();
}

// Adds two lines per recipient, the address and the server's reply, and sends one report for all
// of them. Without such a recipient no report goes out.
void SmtpClientSession::ReportRefusedRecipients() {
    std::vector<std::string> errors;
    for (const Rcpt& r : rcpts_) {
        if (r.state == RcptState::Refused && !r.reply.empty()) {
            errors.push_back(r.expired ? Format(text::kRecipientExpiredLine, r.address.c_str(),
                                                config_.maxQueueDays)
                                       : Format(text::kRecipientErrorLine, r.address.c_str()));
            errors.push_back(r.reply);
        }
    }
    if (!errors.empty()) Report(text::kRecipientsRefused, &errors);
}

// Brings the queue file in line with the outcomes. Of three recipients, keeping none disposes of
// the file, keeping three leaves it untouched, and keeping one or two rewrites it. The refusals
// are reported first, while file_ is still open.
void SmtpClientSession::Settle() {
    replacement_.Discard();
    ReportRefusedRecipients();
    const std::vector<std::string> keep = KeptLines();
    if (keep.empty()) {
        DisposeQueueFile(file_, false, true);
    } else if (keep.size() == envelope_.commands.size()) {
        file_.Close();   // nobody settled: the file stays as it is
    } else {
        file_.Close();
        if (KeepRecipients(path_, envelope_, keep)) {
            LogPrintf(1, text::kKeptRewritten, static_cast<int>(keep.size()), path_.c_str());
        } else {
            LogPrintf(-1, text::kKeepFailed, path_.c_str(), LastErrorText().c_str());
        }
    }
    haveFile_ = false;
}

void SmtpClientSession::SendRset() {
    if (phase_ != Phase::Running) return;
    LogPrintf(3, text::kSendRset);
    Send(SmtpCommand::Rset, text::kRsetCommand);
}

// May be called repeatedly, also when no file is open, as Run does at its end. The queue file on
// disk is not changed.
void SmtpClientSession::CloseFile() {
    replacement_.Discard();
    if (file_.IsOpen()) file_.Close();
    haveFile_ = false;
}

// --- Reports and logs ---

void SmtpClientSession::Report(const std::string& reportText, const std::vector<std::string>* lines) {
    // Nobody answers a report with a report.
    if (IsDaemonSender(sender_)) return;
    ComposedMessage message;
    message.subject = text::kSendMailFailure;
    message.text = reportText;
    message.lines = lines;
    // Only pointers to the file and the lines are handed over, so both must stay valid until
    // DeliverText returns; callers therefore report before closing file_.
    message.file = &file_;
    message.fileType = QueueFileType::Remote;
    Router(sender_, text::kReportSender, false).DeliverText(message);
}

// With acceptedOnly just the accepted recipients; without it all but the filtered and the refused,
// so pending and deferred ones are included.
std::vector<std::string> SmtpClientSession::Addresses(bool acceptedOnly) const {
    std::vector<std::string> out;
    for (const Rcpt& r : rcpts_) {
        if (r.state == RcptState::Filtered) continue;
        if (acceptedOnly && r.state != RcptState::Accepted) continue;
        if (r.state == RcptState::Refused && !acceptedOnly) continue;
        out.push_back(r.address);
    }
    return out;
}

void SmtpClientSession::LogSentMail(const char* what, bool acceptedOnly) const {
    // The tag is the sender up to the first "@". Without one, find returns npos and the whole
    // sender is used.
    const std::string tag = sender_.substr(0, sender_.find('@'));
    for (const std::string& address : Addresses(acceptedOnly))
        MailLogPrintf(tag.c_str(), text::kMailLogLine, what, address.c_str(), subject_.c_str());
}

}  // namespace qelta
