// Listener - the framework that starts, runs and stops the six local servers.
//
// Each enabled server has one listening Socket bound to its port and chosen
// interface. Exactly one thread per server waits in Accept; as soon as it has
// a call (or fails) it posts the server's start message so that MainWindow,
// on the main thread, starts the next waiting thread, and then serves its call
// to the end. A server's protocol is plugged in with RegisterServerProtocol,
// which also gives start-up the server's start and stop procedures; a server
// without a protocol is never started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/StartupHooks.h"

namespace qelta {

class MainWindow;
class Socket;

// The protocol step of a server: serves one accepted call. The framework
// closes the connection afterwards.
using ServerProtocol = std::function<void(Socket& connection, int32_t session)>;

// Plugs a server in: its protocol, its start and stop procedures in the
// start-up hooks, and the framework's own hooks (start messages, waking
// open sessions at shutdown, local address detection).
void RegisterServerProtocol(ServerKind kind, ServerProtocol protocol);

// Session name used in the logs ("POP3", "SMTP", "PASS", ...).
const char* ServerSessionName(ServerKind kind);
uint32_t ServerStartMessage(ServerKind kind);

// Start procedure of one server: listener set up and first thread asked
// for, or a box shown and the server left off. True when listening.
bool StartServer(ServerKind kind);
// Stop procedure: closes the listener; its waiting thread ends with
// "Server Shutting down" and no thread takes over.
void StopServer(ServerKind kind);

// The start-message handlers: each starts a session thread unless shutdown
// has begun. Installed into the start-up hooks by RegisterServerProtocol;
// tests with their own window install them directly.
void InstallServerHandlers(MainWindow& window);
// Shutdown: shuts down the connections of open sessions so their blocked
// reads and sends end at once; calls accepted afterwards are not served.
void InterruptSessions();

// The body of one server thread (normally started by the start message).
void RunServerSession(ServerKind kind);

// Server threads running (waiting in Accept or serving a call).
uint32_t ServerThreadCount();
// The port a running server's listener is bound to (tests bind port 0).
uint16_t ServerListenPort(ServerKind kind);

// The pause after the n-th accept failure in a row, so a lasting error
// does not spin. Running out of descriptors (error 10024) passes as soon as
// a session ends, so its pause stays short (at most 1 s).
uint32_t AcceptBackoffMs(uint32_t failures, uint32_t error = 0);

// What stopped a listener from binding, in this system's terms ("port 110
// needs root or CAP_NET_BIND_SERVICE"), for the end of the bind box's line;
// "" when there is nothing to add to the error text.
std::string BindFailureCause(uint32_t error, uint32_t port);

// Tests only: forget protocols, listeners and the shutdown mark.
void ResetServersForTesting();

}  // namespace qelta
