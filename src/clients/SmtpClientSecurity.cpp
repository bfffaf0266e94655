// SmtpClientSecurity - EHLO, STARTTLS (RFC 3207) and AUTH PLAIN/LOGIN
// (RFC 4954) of the conversation that sends the outgoing queue.
//
// Whatever was configured is demanded: a server that does not offer
// STARTTLS, or a logon that would go over a connection without TLS, ends the
// run before MAIL with a connection alert, so a password never goes out in
// clear by surprise. Credentials are sent untraced; the trace and the alerts
// show "****" in their place.
#include <cstdio>
#include <string>
#include <vector>

#include "clients/EhloKeywords.h"
#include "clients/SmtpClientSession.h"
#include "clients/SmtpClientTexts.h"
#include "core/Base64.h"
#include "core/Log.h"
#include "core/String.h"
#include "net/Socket.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

constexpr uint32_t kAlertSubjectConnection = 257;
constexpr uint32_t kAlertNoConnect = 261;

std::string Encode(std::string_view bytes) { return std::string(Base64Encode(bytes).View()); }

}  // namespace

void SmtpClientSession::SendEhlo() {
    LogPrintf(3, text::kSendEhlo, config_.heloName.c_str());
    Send(SmtpCommand::Ehlo, Format(text::kEhloCommand, config_.heloName.substr(0, 100).c_str()));
}

bool SmtpClientSession::SendSecret(SmtpCommand command, const std::string& line, const char* shown) {
    last_ = command;
    lastText_ = shown;
    Socket::Trace(TraceSmtpClient, 0, '>', shown);
    if (socket_.SendText(line, TraceNone, 0)) return true;
    LogPrintf(0, text::kSendFailed, socket_.LastErrorText().c_str());
    phase_ = Phase::Closed;
    return false;
}

void SmtpClientSession::SecurityFailed(const std::string& reason, bool connectionUsable) {
    LogPrintf(-1, text::kSecurityFailed, reason.c_str());
    AdminAlert(true, kAlertSubjectConnection, kAlertNoConnect, reason.c_str());
    phase_ = connectionUsable ? Phase::Done : Phase::Closed;
}

void SmtpClientSession::OnEhlo(const SmtpReply& reply) {
    if (reply.kind == ReplyClass::Permanent && !config_.starttls && config_.authUser.empty() &&
        !socket_.TlsActive()) {
        // An old server without extensions: the plain greeting does.
        LogPrintf(3, text::kSendHelo, config_.heloName.c_str());
        Send(SmtpCommand::Helo, Format(text::kHeloCommand, config_.heloName.substr(0, 100).c_str()));
        return;
    }
    if (reply.kind != ReplyClass::Positive) return Fatal(reply);
    const std::vector<std::string> keywords = EhloKeywords(reply);
    pipelining_ = EhloOffers(keywords, "PIPELINING");
    if (config_.starttls && !socket_.TlsActive()) {
        if (!EhloOffers(keywords, "STARTTLS")) return SecurityFailed(text::kNoStartTls, true);
        LogPrintf(3, text::kSendStartTls);
        Send(SmtpCommand::StartTls, text::kStartTlsCommand);
        return;
    }
    if (!config_.authUser.empty() && !loggedOn_) return StartAuth(keywords);
    StartNextFile();
}

void SmtpClientSession::OnStartTls(const SmtpReply& reply) {
    if (reply.kind != ReplyClass::Positive)
        return SecurityFailed(Format(text::kStartTlsRefused, reply.text.c_str()), true);
    if (!socket_.StartTlsClient(config_.tls)) {
        // Nothing more can be said on this connection, not even QUIT.
        std::string reason = config_.tls.host + ": " + socket_.LastErrorText();
        return SecurityFailed(Format(text::kTlsFailed, reason.c_str()), false);
    }
    // What the server said before the switch no longer counts (RFC 3207).
    SendEhlo();
}

void SmtpClientSession::StartAuth(const std::vector<std::string>& keywords) {
    if (!socket_.TlsActive() && !config_.authWithoutTls)
        return SecurityFailed(text::kAuthNeedsTls, true);
    if (EhloOffersAuth(keywords, "PLAIN")) {
        LogPrintf(3, text::kSendAuth, "PLAIN", config_.authUser.c_str());
        std::string credentials;
        credentials.push_back('\0');
        credentials += config_.authUser;
        credentials.push_back('\0');
        credentials += config_.authPassword;
        SendSecret(SmtpCommand::Auth, Format(text::kAuthPlainCommand, Encode(credentials).c_str()),
                   text::kAuthPlainShown);
        return;
    }
    if (EhloOffersAuth(keywords, "LOGIN")) {
        LogPrintf(3, text::kSendAuth, "LOGIN", config_.authUser.c_str());
        Send(SmtpCommand::AuthLogin, text::kAuthLoginCommand);
        return;
    }
    SecurityFailed(text::kNoAuthMechanism, true);
}

void SmtpClientSession::OnAuth(const SmtpReply& reply) {
    // A refused logon stops the run: nothing can be sent without it.
    if (reply.kind != ReplyClass::Positive) return Fatal(reply);
    const bool challenge = reply.text.rfind("334", 0) == 0;
    if (challenge && last_ == SmtpCommand::AuthLogin) {
        SendSecret(SmtpCommand::AuthUser, Format(text::kAuthResponse, Encode(config_.authUser).c_str()),
                   text::kAuthResponseShown);
        return;
    }
    if (challenge && last_ == SmtpCommand::AuthUser) {
        SendSecret(SmtpCommand::AuthPassword, Format(text::kAuthResponse, Encode(config_.authPassword).c_str()),
                   text::kAuthResponseShown);
        return;
    }
    if (challenge) {
        // A challenge where none is due: give up rather than guess.
        return Fatal(reply);
    }
    loggedOn_ = true;
    LogPrintf(1, text::kLoggedOn, config_.authUser.c_str());
    StartNextFile();
}

}  // namespace qelta
