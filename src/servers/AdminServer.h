// AdminServer - the administration server on the listener framework.
//
// One AdminSession per accepted call. Lines are read with the terminal
// line reader (echo, backspace, telnet negotiation taken out) in the echo
// mode the session asks for; nothing is traced, so a password typed here
// never reaches a log.
#pragma once

#include <cstdint>

namespace qelta {

class Socket;

void AdminProtocol(Socket& connection, int32_t session);
void InstallAdminServer();

}  // namespace qelta
