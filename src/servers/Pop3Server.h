// Pop3Server - the POP3 server on the listener framework.
//
// Runs one Pop3Session per accepted call: greeting, then one line read,
// traced (secrets masked) and handled at a time until the session ends or
// the connection fails. A failed read ends the session without removing
// anything.
#pragma once

#include <cstdint>

namespace qelta {

class Socket;

// The protocol step of the framework for one call.
void Pop3Protocol(Socket& connection, int32_t session);

// Plugs the POP3 server into the listener framework and start-up's hooks;
// main calls it before the server starts.
void InstallPop3Server();

}  // namespace qelta
