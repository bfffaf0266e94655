// PasswordServer - the password server on the listener framework.
#include "servers/PasswordServer.h"

#include "net/Listener.h"
#include "net/Socket.h"
#include "servers/PasswordSession.h"
#include "servers/SocketLineOutput.h"

namespace qelta {

// The reader is created before the output, which keeps a pointer to it, and the session holds a
// reference to the output; keep this declaration order. The loop ends when a read fails or
// HandleLine reports the session over.
void PasswordProtocol(Socket& connection, int32_t session) {
  TerminalLineReader reader = MakeTerminalReader(connection, session);
  SocketLineOutput output(connection, session, &reader);
  PasswordSession pass(output, session, connection.PeerText());
  if (!pass.Greet()) return;
  std::string line;
  for (;;) {
    if (!ReadTerminalLine(connection, reader, line, EchoNone)) {
      pass.Abort();
      return;
    }
    if (!pass.HandleLine(line)) return;
  }
}

void InstallPasswordServer() { RegisterServerProtocol(ServerKind::Password, PasswordProtocol); }

}  // namespace qelta
