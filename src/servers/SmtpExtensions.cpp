// SmtpExtensions - EHLO, STARTTLS (RFC 3207) and AUTH PLAIN/LOGIN (RFC 4954)
// of the SMTP engine.
//
// EHLO names only what this server really does. AUTH is offered and taken
// only over TLS; a logon is checked against the user list by the backend,
// and a session that has logged on counts as a local caller for the relay
// rules. Credentials never reach the log or the trace.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Base64.h"
#include "core/Log.h"
#include "core/String.h"
#include "router/AddressParser.h"
#include "servers/SmtpReplies.h"
#include "servers/SmtpSession.h"

namespace qelta {

namespace {

constexpr char kTraceMask[] = "****";
constexpr size_t kMaxCredential = 255;

// Strict RFC 4648 text: a response that is not base64 is refused, not
// guessed at.
bool DecodeBase64Strict(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  bool padding = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    // At most two "=", at the very end.
    if (c == '=' && i + 2 >= text.size()) {
      padding = true;
    } else if (!alpha || padding) {
      return false;
    }
  }
  std::vector<uint8_t> bytes = Base64Decode(text);
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

bool SmtpSession::OnEhlo(std::string_view line, std::string_view argument) {
  const std::string name(argument);
  Log(3, smtp::kLogEhlo, name.c_str());
  if (RefusedHelo(line)) return false;
  // EHLO starts the session afresh (RFC 5321 4.1.4).
  ResetTransaction();
  // Only what this server really does. Pipelined commands are read and
  // answered strictly in order from one buffer, and the data reader takes
  // its lines from the same buffer, so PIPELINING holds. SIZE is not
  // offered: there is no server-wide message size limit to announce.
  std::vector<const char*> extensions = {smtp::kExtPipelining, smtp::kExt8BitMime};
  if (output_.TlsAvailable() && !output_.TlsActive()) extensions.push_back(smtp::kExtStartTls);
  // A password is asked for only over TLS.
  if (output_.TlsActive() && !authenticated_) extensions.push_back(smtp::kExtAuth);
  String text;
  text.Printf(smtp::kEhloFirst, options_.hostName.c_str(), name.c_str());
  for (size_t i = 0; i < extensions.size(); ++i)
    text.AppendPrintf(i + 1 < extensions.size() ? smtp::kEhloLine : smtp::kEhloLast, extensions[i]);
  return output_.Send(text);
}

bool SmtpSession::OnStartTls(std::string_view, std::string_view) {
  if (output_.TlsActive()) return Reply(smtp::kTlsAlreadyActive);
  if (!output_.TlsAvailable()) return Reply(smtp::kTlsUnavailable);
  if (!Reply(smtp::kReadyForTls)) return false;
  if (!output_.StartTls()) {
    Log(0, smtp::kLogStartTlsFailed);
    return false;
  }
  Log(3, smtp::kLogStartTls);
  // Nothing learnt before the handshake carries over (RFC 3207 4.2).
  ResetTransaction();
  authenticated_ = false;
  authUser_ = UserRecord{};
  return true;
}

std::string SmtpSession::MaskForTrace(std::string_view line, bool authResponse) {
  if (authResponse) return line == "*" ? std::string(line) : std::string(kTraceMask);
  // "AUTH PLAIN <initial response>": the mechanism stays readable, whatever
  // blanks stand between the words.
  return SmtpMaskForTrace(line);
}

bool SmtpSession::OnAuth(std::string_view, std::string_view argument) {
  if (!output_.TlsAvailable()) {
    Log(1, smtp::kLogAuthRefused, "no TLS certificate configured");
    return Reply(smtp::kAuthUnavailable);
  }
  if (!output_.TlsActive()) {
    Log(1, smtp::kLogAuthRefused, "before STARTTLS");
    return Reply(options_.requireTls ? smtp::kTlsRequired : smtp::kAuthNeedsTls);
  }
  if (authenticated_) return Reply(smtp::kAuthAlready);
  if (mailGiven_) return Reply(smtp::kAuthInTransaction);
  argument = TrimBlanks(argument);
  size_t space = argument.find(' ');
  std::string_view mechanism = argument.substr(0, space);
  std::string_view initial =
      space == std::string_view::npos ? std::string_view() : TrimBlanks(argument.substr(space + 1));
  if (SameName(mechanism, "PLAIN")) {
    authMechanism_ = "PLAIN";
    if (initial.empty()) {
      authStep_ = AuthStep::PlainResponse;
      return Reply(smtp::kAuthChallenge, "");
    }
    return FinishPlain(initial);
  }
  if (SameName(mechanism, "LOGIN")) {
    authMechanism_ = "LOGIN";
    if (initial.empty()) {
      authStep_ = AuthStep::LoginUser;
      return Reply(smtp::kAuthChallenge, smtp::kAuthUsername);
    }
    authStep_ = AuthStep::LoginUser;
    return OnAuthResponse(initial);
  }
  return Reply(smtp::kAuthMechanism);
}

bool SmtpSession::OnAuthResponse(std::string_view line) {
  const AuthStep step = authStep_;
  authStep_ = AuthStep::None;
  line = TrimBlanks(line);
  if (line == "*") {
    authName_.clear();
    return Reply(smtp::kAuthCancelled);
  }
  if (step == AuthStep::PlainResponse) return FinishPlain(line);
  std::string decoded;
  // "=" is the empty response.
  if (line != "=" && !DecodeBase64Strict(line, decoded)) {
    authName_.clear();
    return Reply(smtp::kAuthBadBase64);
  }
  if (step == AuthStep::LoginUser) {
    authName_ = decoded.substr(0, kMaxCredential);
    authStep_ = AuthStep::LoginPassword;
    return Reply(smtp::kAuthChallenge, smtp::kAuthPassword);
  }
  std::string name = std::move(authName_);
  authName_.clear();
  return Login(name, decoded);
}

bool SmtpSession::FinishPlain(std::string_view response) {
  std::string decoded;
  if (response != "=" && !DecodeBase64Strict(response, decoded)) return Reply(smtp::kAuthBadBase64);
  // authzid NUL authcid NUL password; acting for another user is not offered.
  size_t first = decoded.find('\0');
  size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
  if (second == std::string::npos) return Reply(smtp::kAuthBadBase64);
  std::string_view text(decoded);
  std::string_view authzid = text.substr(0, first);
  std::string_view user = text.substr(first + 1, second - first - 1);
  std::string_view password = text.substr(second + 1);
  if (!authzid.empty() && !SameName(authzid, user)) {
    Log(1, smtp::kLogAuthFailed, "PLAIN", std::string(user.substr(0, 100)).c_str());
    return Reply(smtp::kAuthFailed);
  }
  return Login(user, password);
}

bool SmtpSession::Login(std::string_view userId, std::string_view password) {
  UserRecord user;
  // The name came base64-encoded from the caller: it may hold line ends
  // that would forge log lines.
  std::string shown(userId.substr(0, 100));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (userId.empty() || userId.size() > kMaxCredential || password.size() > kMaxCredential ||
      !backend_.CheckLogin(userId, password, user)) {
    Log(1, smtp::kLogAuthFailed, authMechanism_, shown.c_str());
    return Reply(smtp::kAuthFailed);
  }
  authenticated_ = true;
  authUser_ = std::move(user);
  Log(1, smtp::kLogAuthOk, authMechanism_, authUser_.UserId.c_str());
  return Reply(smtp::kAuthOk);
}

}  // namespace qelta
