// Pop3ClientTls - TLS toward the provider's POP3 server: implicit TLS right
// after connecting (port 995), or CAPA and STLS after the greeting.
//
// A session configured for TLS never falls back to clear text: when STLS is
// not offered or refused, or the handshake or the certificate check fails,
// it stops before USER with a log line and the connection alert, so the
// password is never sent unprotected.
#include <cstdio>
#include <string>

#include "clients/Pop3ClientSession.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/Pop3Replies.h"
#include "core/Log.h"
#include "core/Settings.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

// Pop3Security values; any other is taken as STLS, never as clear text.
constexpr uint32_t kSecurityNone = 0;
constexpr uint32_t kSecurityImplicitTls = 2;

std::string Format2(const char* fmt, const std::string& a, const std::string& b) {
    char buf[600];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
    return buf;
}

std::string Format1(const char* fmt, const std::string& a) {
    char buf[600];
    std::snprintf(buf, sizeof buf, fmt, a.c_str());
    return buf;
}

}  // namespace

TlsClientOptions Pop3ClientSession::TlsOptions() const {
    TlsClientOptions o;
    o.host = server_.Pop3Server;
    o.verify = server_.Pop3TlsNoVerify == 0;
    o.caFile = settings_->TlsCAFile;
    return o;
}

void Pop3ClientSession::TlsNotStarted(const std::string& reason, State next) {
    LogPrintf(-1, t::kTlsNotStarted, reason.c_str());
    AdminAlert(true, t::kStrConnectionProblem, t::kStrNoConnect, server_.Name.c_str(),
               static_cast<int>(server_.ServerID), reason.c_str());
    StatusPrintf(t::kStatusConnectFailed, server_.Name.c_str(), static_cast<long>(socket_->LastError()));
    state_ = next;
}

bool Pop3ClientSession::ImplicitTls() {
    if (server_.Pop3Security != kSecurityImplicitTls) return true;
    if (socket_->StartTlsClient(TlsOptions())) return true;
    TlsNotStarted(Format2(t::kTlsFailed, server_.Pop3Server, socket_->LastErrorText()), State::Lost);
    return false;
}

bool Pop3ClientSession::StartTlsAfterGreeting() {
    if (server_.Pop3Security == kSecurityNone || server_.Pop3Security == kSecurityImplicitTls)
        return true;
    // CAPA first (RFC 2595): STLS is asked for only where it is offered.
    LogPrintf(3, "%s", t::kSendingCapa);
    std::string reply;
    if (!Send(t::kCmdCapa)) {
        ReportLost();
        return false;
    }
    const Reply capa = ReadStatus(reply);
    if (capa == Reply::Lost) return false;
    bool offered = false;
    if (capa == Reply::Ok) {
        const bool read = ReadLines(kListingCap, "CAPA", [&](std::string_view line) {
            if (IsCapability(line, t::kCapaStls)) offered = true;
        });
        if (!read) return false;
    }
    if (!offered) {
        TlsNotStarted(Format1(t::kNoStls, server_.Pop3Server), State::Quit);
        return false;
    }
    LogPrintf(3, "%s", t::kSendingStls);
    if (!Send(t::kCmdStls)) {
        ReportLost();
        return false;
    }
    const Reply stls = ReadStatus(reply);
    if (stls == Reply::Lost) return false;
    if (stls == Reply::Error) {
        TlsNotStarted(Format2(t::kStlsRefused, server_.Pop3Server, reply), State::Quit);
        return false;
    }
    if (!socket_->StartTlsClient(TlsOptions())) {
        TlsNotStarted(Format2(t::kTlsFailed, server_.Pop3Server, socket_->LastErrorText()), State::Lost);
        return false;
    }
    return true;
}

}  // namespace qelta
