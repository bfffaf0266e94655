// ForwardingSession - one forwarding file sent over an open connection.
#include "clients/ForwardingSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>


#include "clients/EhloKeywords.h"
#include "clients/ForwardingTexts.h"
#include "clients/SmtpReply.h"
#include "core/CFile.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "core/String.h"
#include "net/Socket.h"
#include "router/AddressParser.h"

namespace qelta {

namespace text = forwarding_text;

namespace {

// Cuts a long Subject, counted after the blanks around it are removed.
constexpr size_t kSubjectMax = 99;
// Keeps the failing command quoted in a report to a bounded length.
constexpr size_t kLastCommandMax = 999;
// Text is sent in blocks of about this size, not a send per line.
constexpr size_t kSendBlock = 64 * 1024;

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One message line as stored, without its line end.
std::string_view WithoutLineEnd(std::string_view v) {
    // Takes off at most one LF and then one CR, in that order: "a\r\n" and "a\n" both become "a".
    // SendText can then end each line with CRLF, however it was stored.
    if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return v;
}

// Runs a single SMTP dialogue. Command and Reply return false only when the connection fails; a
// refusal is a reply like another, so callers must look at reply_.kind after a true result. End
// builds the result from the state the steps leave behind and says QUIT if the connection still
// allows it. The socket, file and job are references and must outlive the object.
class Dialogue {
public:
    Dialogue(Socket& socket, CFile& file, const ForwardJob& job)
        : socket_(socket), file_(file), job_(job) {}

    ForwardResult Run();

private:
    bool Command(const std::string& line);
    bool Reply();
    bool Hello();
    bool StartTls();
    bool SendText();
    ForwardResult End(ForwardOutcome outcome);
    ForwardResult Negative();

    Socket& socket_;
    CFile& file_;
    const ForwardJob& job_;
    // Holds the latest reply only; each Reply call replaces it.
    SmtpReply reply_;
    std::string last_;
    // What the host offered in its last EHLO; empty after a fall back to HELO.
    std::vector<std::string> keywords_;
    // Cleared when a send, a read or the TLS start fails, which keeps End from sending QUIT on a
    // dead connection.
    bool usable_ = true;
    // Set only when TLS cannot be had as asked. Run tells Insecure from Broken by it, and End
    // reports it in place of the last reply.
    std::string reason_;
};

bool Dialogue::Command(const std::string& line) {
    // Noted before the send, so a failure names the command that was being sent.
    last_ = line.substr(0, kLastCommandMax);
    if (socket_.SendText(line, TraceSmtpClient, 0)) return true;
    LogPrintf(0, text::kSocketError, socket_.LastErrorText().c_str());
    usable_ = false;
    return false;
}

bool Dialogue::Reply() {
    auto next = [this](std::string& line) { return socket_.RecvLine(line, TraceSmtpClient, 0); };
    if (ReadReply(next, reply_)) {
        if (reply_.kind != ReplyClass::Positive) LogPrintf(0, text::kReceivedError, reply_.text.c_str());
        return true;
    }
    LogPrintf(0, text::kServerClosed);
    usable_ = false;
    return false;
}

ForwardResult Dialogue::End(ForwardOutcome outcome) {
    ForwardResult result;
    result.outcome = outcome;
    result.reply = reason_.empty() ? reply_.text : reason_;
    result.lastCommand = last_;
    result.connectionUsable = usable_;
    if (usable_) {
        LogPrintf(2, text::kSendQuit);
        if (socket_.SendText(text::kQuitCommand, TraceSmtpClient, 0)) {
            std::string ignored;
            // The answer to QUIT is read but not judged, because the outcome is already settled.
            socket_.RecvLine(ignored, TraceSmtpClient, 0);
        }
    }
    return result;
}

// A refusal: for now (4xx) or for good (5xx and anything unreadable).
ForwardResult Dialogue::Negative() {
    if (reply_.kind == ReplyClass::Temporary) return End(ForwardOutcome::Temporary);
    LogPrintf(0, text::kClosingOnError);
    return End(ForwardOutcome::Refused);
}

// EHLO, or HELO for a host that does not know EHLO.
bool Dialogue::Hello() {
    LogPrintf(3, text::kSendEhlo, job_.heloName.c_str());
    if (!Command(Format(text::kEhloCommand, job_.heloName.c_str())) || !Reply()) return false;
    if (reply_.kind == ReplyClass::Positive) {
        keywords_ = EhloKeywords(reply_);
        return true;
    }
    // A 4xx to EHLO says nothing about whether the host knows it, so HELO is not tried. True is
    // returned and Run ends the dialogue as Temporary.
    if (reply_.kind == ReplyClass::Temporary) return true;
    // HELO announces no extensions, so keywords from an earlier EHLO must not linger; under
    // "require" StartTls then finds nothing offered and gives up.
    keywords_.clear();
    LogPrintf(3, text::kSendHelo, job_.heloName.c_str());
    return Command(Format(text::kHeloCommand, job_.heloName.c_str())) && Reply();
}

// STARTTLS and the new EHLO; false with reason_ set when TLS cannot be had
// as the rule asks.
bool Dialogue::StartTls() {
    const bool offered = EhloOffers(keywords_, "STARTTLS");
    // Goes on in plain text when the rule says "off", or when the host offers nothing and the rule
    // does not insist.
    if (job_.options.tls == ForwardTls::Off || (!offered && job_.options.tls == ForwardTls::Offered))
        return true;
    if (!offered) {
        reason_ = text::kNoStartTls;
        return false;
    }
    LogPrintf(3, text::kSendStartTls);
    if (!Command(text::kStartTlsCommand) || !Reply()) return false;
    // A host that offers STARTTLS and then refuses it is not sent to in plain text, even when the
    // rule does not require TLS.
    if (reply_.kind != ReplyClass::Positive) {
        reason_ = Format(text::kStartTlsRefused, reply_.text.c_str());
        return false;
    }
    // A copy, because the job is const and the verify flag has to come from the rule's options.
    TlsClientOptions tls = job_.tls;
    tls.verify = job_.options.verify;
    if (!socket_.StartTlsClient(tls)) {
        reason_ = Format(text::kTlsFailed, (tls.host + ": " + socket_.LastErrorText()).c_str());
        usable_ = false;   // nothing more can be said on it, not even QUIT
        return false;
    }
    // What the host offered before the switch no longer counts (RFC 3207).
    if (!Hello()) return false;
    return true;
}

bool Dialogue::SendText() {
    last_ = text::kLastMessageData;
    if (!file_.Seek(job_.textOffset)) return false;
    std::string block;
    String line;
    bool ok = true;
    while (ok && file_.Getline(line, true)) {
        const std::string_view v = WithoutLineEnd(line.View());
        // Dot-stuffing: ".note" goes out as "..note", and a line holding a single dot as "..".
        // Without it such a line would end the message early at the host.
        if (!v.empty() && v.front() == '.') block.push_back('.');
        block.append(v);
        block.append("\r\n");
        // Checked after a whole line is added, so a block can exceed the limit by part of a line
        // but never splits one.
        if (block.size() >= kSendBlock) {
            ok = socket_.SendText(block, TraceNone, 0);
            block.clear();
        }
    }
    // Lets a report tell a failure within the text from one at the final dot.
    if (ok) last_ = text::kLastTerminator;
    // The dot goes out with the last block, so the end never waits alone.
    block.append(text::kEndOfMessage);
    // After a failed block the dot is not sent, so the host cannot take a cut-off text for a
    // complete message.
    ok = ok && socket_.SendText(block, TraceNone, 0);
    if (!ok) {
        LogPrintf(0, text::kSocketError, socket_.LastErrorText().c_str());
        usable_ = false;
    }
    return ok;
}

ForwardResult Dialogue::Run() {
    // Each command waits for its reply; small sends must not wait for ACKs.
    int one = 1;
    ::setsockopt(socket_.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The host speaks first: its greeting must be read before anything is sent.
    if (!Reply()) return End(ForwardOutcome::Broken);
    if (reply_.kind != ReplyClass::Positive) return Negative();
    if (!Hello()) return End(ForwardOutcome::Broken);
    if (reply_.kind != ReplyClass::Positive) return Negative();
    if (!StartTls()) {
        // StartTls gives a reason only for a TLS problem; false without one means the connection
        // was lost on the way.
        if (!reason_.empty()) return End(ForwardOutcome::Insecure);
        return End(ForwardOutcome::Broken);
    }
    // After a switch to TLS this judges the new EHLO's reply; without one reply_ is still the
    // earlier positive answer, and the check passes.
    if (reply_.kind != ReplyClass::Positive) return Negative();

    LogPrintf(3, text::kSendMail, job_.sender.c_str());
    if (!Command(Format(text::kMailCommand, job_.sender.c_str())) || !Reply()) return End(ForwardOutcome::Broken);
    if (reply_.kind != ReplyClass::Positive) return Negative();
    LogPrintf(3, text::kSendRcpt, job_.rcptLine.c_str());
    if (!Command(Format(text::kEnvelopeCommand, job_.rcptLine.c_str())) || !Reply())
        return End(ForwardOutcome::Broken);
    if (reply_.kind != ReplyClass::Positive) return Negative();
    LogPrintf(3, text::kSendData);
    if (!Command(text::kDataCommand) || !Reply()) return End(ForwardOutcome::Broken);
    if (reply_.kind != ReplyClass::Positive) return Negative();
    if (!SendText()) return End(ForwardOutcome::Broken);
    if (!Reply()) {
        // The dot went out: the host may have taken the message.
        return End(ForwardOutcome::Unknown);
    }
    // The host can still refuse the whole message after reading it; that is handled like a refused
    // command.
    if (reply_.kind != ReplyClass::Positive) return Negative();
    // Called only on a positive reply to the dot. The callback may close and remove the file, so
    // nothing after this point may read file_.
    if (job_.accepted) job_.accepted();
    return End(ForwardOutcome::Sent);
}

}  // namespace

ForwardResult RunForwardingSession(Socket& socket, CFile& file, const ForwardJob& job) {
    return Dialogue(socket, file, job).Run();
}

MessageHead ReadMessageHead(CFile& file, uint64_t textOffset,
                            const std::vector<std::string>& transmitNames) {
    MessageHead head;
    head.subject = text::kNoSubject;
    bool haveSubject = false;
    // If the text cannot be reached, the head has the default subject, no lines and no receipt.
    if (!file.Seek(textOffset)) return head;
    String line;
    while (file.Getline(line, true)) {
        const std::string_view v = WithoutLineEnd(line.View());
        // The first empty line ends the header, so a "Subject:" in the body is not picked up.
        if (v.empty()) break;
        head.lines.emplace_back(v);
        // The first Subject counts and later ones are ignored. "Subject:  Hello " gives "Hello": 8
        // characters for the name and colon are skipped, then the blanks go.
        if (!haveSubject && StartsWithNoCase(v, "Subject:")) {
            head.subject.assign(Trimmed(v.substr(8)).substr(0, kSubjectMax));
            haveSubject = true;
        }
        if (!head.receipt.empty()) continue;
        for (const std::string& name : transmitNames) {
            // The length test comes first because it keeps the index inside the line. The colon
            // must follow the name directly, so a field that merely begins with a listed name does
            // not match.
            if (v.size() <= name.size() || v[name.size()] != ':' || !StartsWithNoCase(v, name)) continue;
            const std::string address = GetFirstAddrSpec(v.substr(name.size() + 1), true);
            // The search for "@" starts at position 1, so "@host" is rejected and "a@host" is
            // taken. If nothing usable is found, receipt stays empty and a later field may still
            // supply it.
            if (address.size() > 1 && address.find('@', 1) != std::string::npos) head.receipt = address;
            break;
        }
    }
    return head;
}

}  // namespace qelta
