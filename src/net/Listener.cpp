// Listener - the framework that starts, runs and stops the six local servers.
//
// Server threads are worker threads started only by the start-message
// handlers, which run on the main thread and check ShuttingDown first; the
// core's shutdown waits for them. Open sessions are kept in a table so that
// shutdown can wake them (shutdown() of their connections). A stopped
// listener makes its waiting thread end for good; any other accept failure
// is retried by the next thread after a pause that grows while it lasts.
#include "net/Listener.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <string>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"
#include "net/ConnectionCount.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr int32_t kBacklog = 10;
constexpr uint32_t kFirstBackoffMs = 250;
constexpr uint32_t kMaxBackoffMs = 30000;
constexpr uint32_t kMaxDescriptorBackoffMs = 1000;

struct ServerDef {
  const char* name;
  uint32_t startMessage;
  const char* disabledLog;
  uint32_t createBox;
  uint32_t bindBox;
  uint32_t listenBox;
  bool numericAcceptError;  // the SMTP and LDAP servers log the error number
  int incomingLevel;
  uint32_t ServerSettings::*enable;
  uint32_t ServerSettings::*port;
  uint32_t ServerSettings::*bindAddress;
};

const ServerDef kServers[kServerKinds] = {
    {"POP3", WM_START_POP3_SERVER, "Pop3 Server Disabled - Not Starting\n", 12, 13, 14, false, 1,
     &ServerSettings::EnablePop3Server, &ServerSettings::Pop3ClientPort,
     &ServerSettings::Pop3AllowedIpAddress},
    {"SMTP", WM_START_SMTP_SERVER, "Smtp Server Disabled - Not Starting\n", 15, 16, 17, true, 2,
     &ServerSettings::EnableSmtpServer, &ServerSettings::SmtpClientPort,
     &ServerSettings::SmtpAllowedIpAddress},
    {"PASS", WM_START_PASSWORD_SERVER, "Password Server Disabled - Not Starting\n", 21, 222, 236, false,
     1, &ServerSettings::EnablePasswordServer, &ServerSettings::PasswordClientPort,
     &ServerSettings::PasswordAllowedIpAddress},
    {"ADMIN", WM_START_ADMIN_SERVER, "Admin Server Disabled - Not Starting\n", 191, 192, 193, false, 1,
     &ServerSettings::EnableAdminServer, &ServerSettings::AdminClientPort,
     &ServerSettings::AdminAllowedIpAddress},
    {"FINGER", WM_START_FINGER_SERVER, "Finger Server Disabled - Not Starting\n", 239, 237, 238, false,
     1, &ServerSettings::EnableFingerServer, &ServerSettings::FingerClientPort,
     &ServerSettings::FingerAllowedIpAddress},
    {"LDAP", WM_START_LDAP_SERVER, "Ldap Server Disabled - Not Starting\n", 91, 92, 93, true, 2,
     &ServerSettings::EnableLdapServer, &ServerSettings::LdapClientPort,
     &ServerSettings::LdapAllowedIpAddress},
};

struct AddressLess {
  bool operator()(const IpAddress& a, const IpAddress& b) const {
    return a.family != b.family ? a.family < b.family : a.bytes < b.bytes;
  }
};

struct ServerState {
  std::mutex mutex;
  std::condition_variable stopCv;  // wakes a thread pausing after an accept failure
  ServerProtocol protocol;
  // Kept until the process ends: threads may still hold it after the stop.
  std::shared_ptr<Socket> listener;
  bool stopped = false;
  std::atomic<int32_t> sessionCounter{0};
  std::atomic<uint32_t> failures{0};
  std::atomic<uint32_t> lastError{0};
  // Sessions being served, in all and per caller address; under mutex.
  uint32_t active = 0;
  std::map<IpAddress, uint32_t, AddressLess> perAddress;
};

ServerState& State(ServerKind kind) {
  static ServerState states[kServerKinds];
  return states[uint32_t(kind)];
}

const ServerDef& Def(ServerKind kind) { return kServers[uint32_t(kind)]; }

// What a caller beyond the session caps is told before the close; the
// servers without a line protocol reply are simply closed.
const char* BusyReply(ServerKind kind) {
  switch (kind) {
    case ServerKind::Pop3:
      return "-ERR QELTA Server too busy - try again later\r\n";
    case ServerKind::Smtp:
      return "421 QELTA SMTP Server too busy - try again later\r\n";
    default:
      return nullptr;
  }
}

// One served session counted against the caps for as long as it lives.
class SessionSlot {
 public:
  SessionSlot(ServerState& st, const IpAddress& address) : st_(st), address_(address) {
    auto settings = GetSettings();
    std::lock_guard<std::mutex> guard(st_.mutex);
    const uint32_t all = settings->MaxSessions;
    const uint32_t each = settings->MaxSessionsPerAddress;
    uint32_t& mine = st_.perAddress[address_];
    if ((all != 0 && st_.active >= all) || (each != 0 && mine >= each)) {
      if (mine == 0) st_.perAddress.erase(address_);
      return;
    }
    ++st_.active;
    ++mine;
    taken_ = true;
  }
  ~SessionSlot() { Release(); }
  // The protocol is done; the close that follows may linger.
  void Release() {
    if (!taken_) return;
    taken_ = false;
    std::lock_guard<std::mutex> guard(st_.mutex);
    --st_.active;
    auto it = st_.perAddress.find(address_);
    if (it != st_.perAddress.end() && --it->second == 0) st_.perAddress.erase(it);
  }
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;
  bool Taken() const { return taken_; }

 private:
  ServerState& st_;
  IpAddress address_;
  bool taken_ = false;
};

// Connections of sessions in progress; InterruptSessions wakes them.
struct SessionTable {
  std::mutex mutex;
  std::set<Socket*> sessions;
  bool interrupted = false;
};

SessionTable& Sessions() {
  static SessionTable table;
  return table;
}

std::atomic<uint32_t> runningThreads{0};

bool TrackSession(Socket* connection) {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> guard(t.mutex);
  if (t.interrupted) return false;
  t.sessions.insert(connection);
  return true;
}

// Sessions ended since the heap was last given back.
std::atomic<uint32_t> endedSinceTrim{0};
constexpr uint32_t kTrimAfterSessions = 64;

void UntrackSession(Socket* connection) {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.sessions.erase(connection);
  ++endedSinceTrim;
}

// After a burst the session threads' heaps hold memory nobody uses any
// more; once the last thread of a large burst is done, it is returned.
void SessionThreadEnded() {
  if (--runningThreads == 0 && endedSinceTrim >= kTrimAfterSessions) {
    endedSinceTrim = 0;
    ::malloc_trim(0);
  }
}

void StartSessionThread(ServerKind kind) {
  ++runningThreads;
  std::string name = std::string(Def(kind).name) + " Server";
  bool started = StartWorkerThread(name, [kind] {
    struct Running {
      ~Running() { SessionThreadEnded(); }
    } running;
    RunServerSession(kind);
  });
  if (!started) {
    --runningThreads;
    LogPrintf(-1, "%.10s server thread not started - %.100s\n", Def(kind).name,
              ErrorText(GetLastError()).c_str());
  }
}

intptr_t OnStartMessage(ServerKind kind) {
  if (!ShuttingDown()) StartSessionThread(kind);
  return 0;
}

}  // namespace

void RegisterServerProtocol(ServerKind kind, ServerProtocol protocol) {
  {
    ServerState& st = State(kind);
    std::lock_guard<std::mutex> guard(st.mutex);
    st.protocol = std::move(protocol);
  }
  RegisterServerStarter(
      kind, [kind] { StartServer(kind); }, [kind] { StopServer(kind); });
  StartupHooks& hooks = Hooks();
  for (uint32_t i = 0; i < kServerKinds; ++i) {
    ServerKind k = ServerKind(i);
    hooks.messageHandlers[Def(k).startMessage] = [k](MainWindow&, const WindowMessage&) {
      return OnStartMessage(k);
    };
  }
  hooks.closeSessions = InterruptSessions;
  hooks.detectLocalAddresses = DetectLocalAddress;
}

const char* ServerSessionName(ServerKind kind) { return Def(kind).name; }
uint32_t ServerStartMessage(ServerKind kind) { return Def(kind).startMessage; }

uint32_t AcceptBackoffMs(uint32_t failures, uint32_t error) {
  if (failures == 0) return 0;
  const uint32_t cap = error == kWsaEmfile ? kMaxDescriptorBackoffMs : kMaxBackoffMs;
  uint32_t ms = kFirstBackoffMs;
  for (uint32_t i = 1; i < failures && ms < cap; ++i) ms *= 2;
  return std::min(ms, cap);
}

bool StartServer(ServerKind kind) {
  const ServerDef& def = Def(kind);
  ServerState& st = State(kind);
  std::shared_ptr<const ServerSettings> s = GetSettings();
  if ((*s).*def.enable == 0) {
    LogPrintf(0, "%s", def.disabledLog);
    return false;
  }
  auto listener = std::make_shared<Socket>();
  if (!listener->Create(int32_t(s->ServerSocketTimeout), false)) {
    ErrorBox(def.createBox, listener->LastErrorText().c_str());
    return false;
  }
  uint32_t port = (*s).*def.port;
  // 0 or a value beyond 16 bits is not a TCP port; refuse it instead of
  // binding to whatever it wraps to (or to any free port).
  const bool usable = port >= 1 && port <= 0xFFFF;
  if (!usable || !listener->BindListener(uint16_t(port), (*s).*def.bindAddress, s->ListenAddress)) {
    const uint32_t error = !usable ? kWsaEinval : listener->LastError();
    std::string text = !usable ? ErrorText(kWsaEinval) : listener->LastErrorText();
    ErrorBoxWithCause(BindFailureCause(error, port), def.bindBox, int(port), text.c_str());
    return false;
  }
  if (!listener->Listen(kBacklog)) {
    ErrorBox(def.listenBox, listener->LastErrorText().c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.listener = std::move(listener);
    st.stopped = false;
    st.failures = 0;
  }
  // Whoever started the server learns the ports from the server itself.
  std::fprintf(stderr, "qelta: %s server listening on port %u\n", def.name, port);
  PostMainWindow(def.startMessage);
  return true;
}

void InstallServerHandlers(MainWindow& window) {
  for (uint32_t i = 0; i < kServerKinds; ++i) {
    ServerKind kind = ServerKind(i);
    window.SetHandler(Def(kind).startMessage,
                      [kind](MainWindow&, const WindowMessage&) { return OnStartMessage(kind); });
  }
}

void RunServerSession(ServerKind kind) {
  const ServerDef& def = Def(kind);
  ServerState& st = State(kind);
  int32_t n = ++st.sessionCounter;
  LogSession(1, def.name, n, "Started Server Thread\n");

  std::shared_ptr<Socket> listener;
  ServerProtocol protocol;
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    listener = st.listener;
    protocol = st.protocol;
  }
  std::unique_ptr<Socket> connection = listener ? listener->Accept() : nullptr;
  if (!connection) {
    uint32_t error = listener ? listener->LastError() : kWsaEintr;
    bool stopped;
    {
      std::lock_guard<std::mutex> guard(st.mutex);
      stopped = st.stopped;
    }
    if (error == kWsaEintr || stopped) {
      // A stopped listener is final: no thread takes over.
      LogSession(0, def.name, n, "Server Shutting down\n");
      return;
    }
    const uint32_t failures = ++st.failures;
    // Out of descriptors, a call is retried every second until sessions
    // end: said once, with its cause, not every second.
    const bool repeated = error == kWsaEmfile && failures > 1 && st.lastError == error;
    if (!repeated) {
      if (def.numericAcceptError) {
        LogSession(0, def.name, n, "Accept error - %d - Aborting\n", int32_t(error));
      } else {
        LogSession(0, def.name, n, "Accept error - %.100s - Aborting\n", listener->LastErrorText().c_str());
      }
      if (error == kWsaEmfile) {
        struct rlimit lim {};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        LogSession(-1, def.name, n, "No file descriptors left (limit %llu) - calls wait until sessions end\n",
                   static_cast<unsigned long long>(lim.rlim_cur));
      }
    }
    st.lastError = error;
    uint32_t pauseMs = AcceptBackoffMs(failures, error);
    std::unique_lock<std::mutex> lock(st.mutex);
    GetClock().WaitFor(st.stopCv, lock, pauseMs, [&st] { return st.stopped; });
    if (!st.stopped) PostMainWindow(def.startMessage);
    return;
  }
  st.failures = 0;
  st.lastError = 0;
  PostMainWindow(def.startMessage);
  LogSession(def.incomingLevel, def.name, n, "Incoming call from %.100s\n", connection->PeerText().c_str());
  SessionSlot slot(st, connection->PeerAddress());
  if (!slot.Taken()) {
    LogSession(1, def.name, n, "Too many sessions - call from %.100s refused\n", connection->PeerText().c_str());
    if (const char* busy = BusyReply(kind)) connection->SendText(busy, TraceNone, n);
    connection->Close();
    LogSession(1, def.name, n, "Ended Server Thread\n");
    return;
  }
  // A call accepted while shutdown is waking the sessions is not served.
  if (TrackSession(connection.get())) {
    struct Untrack {
      Socket* s;
      ~Untrack() { UntrackSession(s); }
    } untrack{connection.get()};
    if (protocol) protocol(*connection, n);
  }
  slot.Release();
  connection->Close();
  LogSession(1, def.name, n, "Ended Server Thread\n");
}

void StopServer(ServerKind kind) {
  ServerState& st = State(kind);
  std::shared_ptr<Socket> listener;
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.stopped = true;
    listener = st.listener;
  }
  st.stopCv.notify_all();
  if (listener) listener->StopListener();
}

void InterruptSessions() {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.interrupted = true;
  for (Socket* s : t.sessions) s->Interrupt();
}

std::string BindFailureCause(uint32_t error, uint32_t port) {
  const std::string p = "port " + std::to_string(port);
  if (port < 1 || port > 0xFFFF) return p + " is not between 1 and 65535";
  switch (error) {
    case kWsaEacces:
      return port < 1024 ? p + " needs root or CAP_NET_BIND_SERVICE" : p + " is not allowed to this user";
    case kWsaEaddrinuse:
      return p + " is in use by another program";
    case kWsaEaddrnotavail:
      return "the address to listen on is not one of this machine's";
    case kWsaEafnosupport:
      return "this machine has no IPv6";
    default:
      return {};
  }
}

uint32_t ServerThreadCount() { return runningThreads.load(); }

uint16_t ServerListenPort(ServerKind kind) {
  ServerState& st = State(kind);
  std::lock_guard<std::mutex> guard(st.mutex);
  if (!st.listener || st.stopped || st.listener->Handle() < 0) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(st.listener->Handle(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);  // same place for IPv6
}

void ResetServersForTesting() {
  for (uint32_t i = 0; i < kServerKinds; ++i) {
    ServerState& st = State(ServerKind(i));
    std::lock_guard<std::mutex> guard(st.mutex);
    st.protocol = nullptr;
    st.listener.reset();
    st.stopped = false;
    st.sessionCounter = 0;
    st.failures = 0;
    st.active = 0;
    st.perAddress.clear();
  }
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> guard(t.mutex);
  t.interrupted = false;
}

}  // namespace qelta
