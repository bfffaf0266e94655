// LdapServer - the LDAP server on the listener framework.
#include "servers/LdapServer.h"

#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/Settings.h"
#include "core/String.h"
#include "net/Listener.h"
#include "net/Socket.h"
#include "servers/BerReader.h"
#include "servers/LdapSession.h"
#include "servers/LdapTexts.h"

namespace qelta {

using namespace ldap_texts;

namespace {

// One trace entry per message: a line per byte, as the trace has always had.
void TraceBytes(const char* fmt, int32_t session, std::string_view bytes, size_t secretBegin,
                size_t secretEnd, bool endMark) {
  std::string text;
  text.reserve(bytes.size() * 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool secret = i >= secretBegin && i < secretEnd;
    text += FormatBounded(32, fmt, session, secret ? '*' : static_cast<uint8_t>(bytes[i]));
  }
  if (endMark) text += FormatBounded(32, kTraceEnd, session);
  LogTrace(GetLogPaths().LdapServer, text.c_str(), GetSettings()->MaxConnectLogSize);
}

}  // namespace

void RunLdapStream(const std::function<bool(uint8_t&)>& next,
                   const std::function<bool(std::string_view)>& send, int32_t session,
                   const std::function<std::string()>& lastErrorText,
                   const std::function<void()>& beginMessage) {
  auto settings = GetSettings();
  const bool trace = settings->LogLdapServer != 0;
  LdapSession ldap(session, settings->LdapAcceptVersion3 != 0);
  for (;;) {
    if (beginMessage) beginMessage();
    // The raw bytes are kept for the trace; the header is at most 7.
    std::string raw;
    bool streamFailed = false;
    auto keep = [&](uint8_t& b) {
      if (!next(b)) return false;
      raw.push_back(static_cast<char>(b));
      return true;
    };
    uint32_t tag = 0, length = 0;
    if (!ReadBerHeader(keep, tag, length, session, &streamFailed)) {
      if (streamFailed) LogSession(-1, kServerName, session, kLogSocketTag, lastErrorText().c_str());
      LogSession(0, kServerName, session, "%s", kLogAbortStart);
      return;
    }
    if (!CheckLdapMessageTag(tag, session)) {
      LogSession(0, kServerName, session, "%s", kLogAbortStart);
      return;
    }
    if (length > kLdapMessageMax) {
      LogSession(0, kServerName, session, kLogTooLong, length);
      LogSession(0, kServerName, session, "%s", kLogAbortStart);
      return;
    }
    const size_t header = raw.size();
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t b;
      if (!keep(b)) {
        LogSession(-1, kServerName, session, kLogSocketTag, lastErrorText().c_str());
        LogSession(0, kServerName, session, "%s", kLogAbortStart);
        return;
      }
    }
    LdapOutcome outcome = ldap.HandleMessage(std::string_view(raw).substr(header));
    if (trace) {
      TraceBytes(kTraceGot, session, raw, header + outcome.secretBegin, header + outcome.secretEnd,
                 false);
    }
    std::string answer;
    for (const std::string& response : outcome.responses) {
      if (trace) TraceBytes(kTraceSent, session, response, 0, 0, true);
      answer += response;
    }
    if (!answer.empty() && !send(answer)) return;
    if (outcome.endSession) return;
  }
}

void LdapProtocol(Socket& connection, int32_t session) {
  RunLdapStream([&connection](uint8_t& b) { return connection.GetByte(b); },
                [&connection](std::string_view r) { return connection.SendBytes(r.data(), r.size()); },
                session, [&connection] { return connection.LastErrorText(); },
                [&connection] {
                  // A new bound for each message, from the moment it is waited for.
                  if (connection.Timeout() > 0)
                    connection.SetReadDeadline(uint32_t(connection.Timeout()) * 1000u);
                });
}

void InstallLdapServer() { RegisterServerProtocol(ServerKind::Ldap, LdapProtocol); }

}  // namespace qelta
