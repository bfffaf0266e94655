// FingerServer - the Finger server on the listener framework.
#include "servers/FingerServer.h"

#include <mutex>
#include <vector>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "core/String.h"
#include "net/Listener.h"
#include "net/Socket.h"
#include "router/DefaultDomain.h"
#include "servers/CommandWords.h"
#include "servers/FingerTexts.h"
#include "servers/UserInfoSource.h"
#include "store/StoreNames.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta {

using namespace finger_texts;

namespace {

void AppendLines(std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    out += l;
    out += "\r\n";
  }
}

}  // namespace

std::string FingerAnswer(std::string_view line, int32_t session) {
  LogSession(3, kServerName, session, kLogReceived, std::string(line).c_str());
  Words w = SplitWords(line);
  bool verbose = false;
  size_t next = 0;
  if (!w.empty() && EqualsNoCase(w[0], "/w")) {
    verbose = true;
    next = 1;
    LogSession(3, kServerName, session, "%s", kLogVerbose);
  }
  const std::string_view name = next < w.size() ? w[next] : std::string_view();
  auto users = GetUsers();
  std::string out;
  if (name.empty()) {
    LogSession(3, kServerName, session, "%s", kLogUserList);
    out += kListHeader;
    for (const UserRecord& u : users->Records()) {
      out += FormatBounded(64, kListLine, u.UserId.c_str());
      out += WaitingCount(u.UserId) > 0 ? kWaitingYes : kWaitingNo;
    }
    return out;
  }
  LogSession(3, kServerName, session, "%s", kLogUserDetails);
  std::vector<std::string> lines;
  for (const UserRecord& u : users->Records()) {
    if (!ContainsNoCase(u.UserId, name)) continue;
    out += FormatBounded(400, kDetails, u.UserId.c_str(), QualifyAddress(u.UserId).c_str());
    if (verbose && ReadUserText(u, UserTextFile::Info, lines)) AppendLines(out, lines);
    out += WaitingCount(u.UserId) > 0 ? kHasMail : kNoMail;
    bool havePlan;
    {
      std::lock_guard<std::recursive_mutex> store(StoreLock());
      havePlan = ReadUserText(u, UserTextFile::Plan, lines);
    }
    if (havePlan) {
      out += kPlan;
      AppendLines(out, lines);
    } else {
      out += kNoPlan;
    }
  }
  return out;
}

void FingerProtocol(Socket& connection, int32_t session) {
  std::string line;
  if (!connection.RecvLine(line, TraceNone, session)) {
    LogSession(0, kServerName, session, "%s", kLogAbort);
    return;
  }
  std::string answer = FingerAnswer(line, session);
  if (!answer.empty()) connection.SendText(answer, TraceNone, session);
}

void InstallFingerServer() { RegisterServerProtocol(ServerKind::Finger, FingerProtocol); }

}  // namespace qelta
