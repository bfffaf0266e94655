// PasswordServer - the password server on the listener framework.
//
// Lines are read with the terminal reader without echo (a backspace edits,
// a bell answers one on an empty line); nothing is traced.
#pragma once

#include <cstdint>

namespace qelta {

class Socket;

void PasswordProtocol(Socket& connection, int32_t session);
void InstallPasswordServer();

}  // namespace qelta
