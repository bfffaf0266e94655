// AdminConnCommands - CONN LIST, STATUS, DISPLAY, RENAME, LAN, SOCKS,
// PRIMARY, START and STOP of the administration server.
//
// Changes go to a copy of the settings that is saved, then published.
// Connecting and hanging up are not done here: they are posted to the main
// window, which owns the connections.
#include <memory>

#include "core/MainWindow.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "core/TrayState.h"
#include "servers/AdminSession.h"
#include "servers/AdminTexts.h"
#include "store/StoreNames.h"

namespace qelta {

using namespace admin_texts;

namespace {

constexpr size_t kConnectionNameMax = 20;

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

// YES / NO (without case); false for any other word.
bool ParseYesNo(std::string_view word, bool& out) {
  if (EqualsNoCase(word, "YES")) {
    out = true;
    return true;
  }
  if (EqualsNoCase(word, "NO")) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

bool ParseConnectionNumber(std::string_view text, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Nine digits cannot overflow an int; a longer number is out of range anyway.
  if (i == text.size() || text.size() - i > 9) return false;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

int AdminSession::ConnectionArgument(const Words& w, const char* syntaxReply) {
  int n = 0;
  if (w.size() < 3 || !ParseConnectionNumber(w[2], n)) {
    // A digit string too long to parse is still a number: out of range.
    bool allDigits = w.size() >= 3 && !w[2].empty();
    if (allDigits) {
      std::string_view t = w[2];
      if (t.front() == '-') t.remove_prefix(1);
      allDigits = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    }
    if (allDigits) {
      Send(kInvalidConnection);
      return -2;
    }
    Send(syntaxReply);
    return -1;
  }
  if (n < 0 || n >= static_cast<int>(ConnectionCount())) {
    Send(kInvalidConnection);
    return -2;
  }
  return n;
}

bool AdminSession::CommitSettings(const ServerSettings& changed) {
  if (!SaveSettings(changed)) {
    Send(kNotSaved);
    return false;
  }
  PublishSettings(std::make_shared<const ServerSettings>(changed));
  return true;
}

void AdminSession::OnConnList(std::string_view, const Words&) {
  auto s = GetSettings();
  for (uint32_t i = 0; i < ConnectionCount(); ++i)
    Reply(kConnListLine, static_cast<int>(i), s->Connections[i].Name.c_str());
  Send(kOk);
}

void AdminSession::OnConnStatus(std::string_view, const Words&) {
  auto s = GetSettings();
  const auto& statusHook = Hooks().connectionStatus;
  for (uint32_t i = 0; i < ConnectionCount(); ++i) {
    if (ConnectionUseCount(*s, i) == 0) continue;
    ConnectionStatus st = statusHook ? statusHook(static_cast<int>(i)) : ConnectionStatus{};
    const char* state = st.online         ? kStateOnline
                        : st.pending == 0 ? kStateIdle
                        : st.pending == 1 ? kStatePendingNormal
                                          : kStatePendingAuto;
    const ConnectionConfig& c = s->Connections[i];
    Reply(kConnStatus, static_cast<int>(i), c.Name.c_str(), state, st.redialAttempt,
          static_cast<int>(c.Retries));
  }
  Send(kOk);
}

void AdminSession::OnConnDisplay(std::string_view, const Words& w) {
  int n = ConnectionArgument(w, kDisplaySyntax);
  if (n < 0) return;
  auto s = GetSettings();
  const ConnectionConfig& c = s->Connections[static_cast<size_t>(n)];
  Reply(kConnDisplay, n, c.Name.c_str(), YesNo(c.Use == 1), YesNo(c.UseSOCKSServer != 0),
        YesNo(c.Primary != 0));
  if (c.Use != 1) return;
  const char* autoConnect = c.AutoRasConnect == 0       ? "No"
                            : c.AutoConnectPeriod == 0 ? "Once"
                                                       : "Yes";
  Reply(kConnDisplayRas, c.Connection.c_str(), c.UserName.c_str(), static_cast<int>(c.Password.size()),
        static_cast<int>(c.Retries), static_cast<int>(c.RetryInterval), static_cast<int>(c.Timeout),
        autoConnect);
  if (c.AutoRasConnect != 0) {
    if (c.AutoConnectPeriod != 0) Reply(kConnDisplayPeriod, static_cast<int>(c.AutoConnectPeriod));
    Reply(kConnDisplayAutoConns, c.AutoRasConnections.c_str());
  }
}

void AdminSession::OnConnRename(std::string_view line, const Words& w) {
  if (w.size() < 4) {
    Send(kRenameSyntax);
    return;
  }
  int n = ConnectionArgument(w, kRenameSyntax);
  if (n < 0) return;
  ServerSettings copy = *GetSettings();
  copy.Connections[static_cast<size_t>(n)].Name = CutTo(RestAfterWords(line, 3), kConnectionNameMax);
  if (CommitSettings(copy)) Send(kRenamed);
}

void AdminSession::OnConnLan(std::string_view, const Words& w) {
  int n = ConnectionArgument(w, kLanSyntax);
  if (n < 0) return;
  ServerSettings copy = *GetSettings();
  copy.Connections[static_cast<size_t>(n)].Use = 0;
  if (CommitSettings(copy)) Send(kLanSet);
}

void AdminSession::OnConnSocks(std::string_view, const Words& w) {
  int n = ConnectionArgument(w, kSocksSyntax);
  if (n < 0) return;
  bool on = false;
  if (w.size() < 4 || !ParseYesNo(w[3], on)) {
    Send(kSocksSyntax);
    return;
  }
  ServerSettings copy = *GetSettings();
  copy.Connections[static_cast<size_t>(n)].UseSOCKSServer = on ? 1 : 0;
  if (CommitSettings(copy)) Send(kSocksSet);
}

void AdminSession::OnConnPrimary(std::string_view, const Words& w) {
  int n = ConnectionArgument(w, kPrimarySyntax);
  if (n < 0) return;
  bool on = false;
  if (w.size() < 4 || !ParseYesNo(w[3], on)) {
    Send(kPrimarySyntax);
    return;
  }
  ServerSettings copy = *GetSettings();
  if (!on) {
    bool otherPrimary = false;
    for (uint32_t i = 0; i < ConnectionCount(); ++i) {
      if (static_cast<int>(i) != n && copy.Connections[i].Primary != 0 &&
          ConnectionUseCount(copy, i) > 0)
        otherPrimary = true;
    }
    if (!otherPrimary) {
      Send(kPrimaryNeeded);
      return;
    }
  }
  copy.Connections[static_cast<size_t>(n)].Primary = on ? 1 : 0;
  if (CommitSettings(copy)) Send(kPrimarySet);
}

void AdminSession::OnConnStart(std::string_view, const Words& w) {
  int n = ConnectionArgument(w, kStartSyntax);
  if (n < 0) return;
  if (ConnectionUseCount(*GetSettings(), static_cast<uint32_t>(n)) == 0) {
    Send(kUnused);
    return;
  }
  PostMainWindow(WM_COMMAND, static_cast<intptr_t>(kCmdConnectFirst + static_cast<uint32_t>(n)));
  Send(kStarted);
}

void AdminSession::OnConnStop(std::string_view, const Words&) {
  PostMainWindow(WM_COMMAND, static_cast<intptr_t>(kCmdHangup));
  Send(kStopped);
}

}  // namespace qelta
