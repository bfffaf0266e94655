// AdminServer - the administration server on the listener framework.
#include "servers/AdminServer.h"

#include "net/Listener.h"
#include "net/Socket.h"
#include "servers/AdminSession.h"
#include "servers/SocketLineOutput.h"
#include "servers/TerminalLine.h"

namespace qelta {

void AdminProtocol(Socket& connection, int32_t session) {
  TerminalLineReader reader = MakeTerminalReader(connection, session);
  SocketLineOutput output(connection, session, &reader);
  AdminSession admin(output, session, connection.PeerText());
  if (!admin.Greet()) return;
  std::string line;
  for (;;) {
    if (!ReadTerminalLine(connection, reader, line, admin.EchoModeForNextLine())) {
      admin.Abort();
      return;
    }
    if (!admin.HandleLine(line)) return;
  }
}

void InstallAdminServer() { RegisterServerProtocol(ServerKind::Admin, AdminProtocol); }

}  // namespace qelta
