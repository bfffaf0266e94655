// SmtpServer - the SMTP server on the listener framework.
//
// Runs one SmtpSession per accepted call: greeting, then command lines read
// with the socket's line reader, and during DATA the message read byte by
// byte so that only CR LF "." CR LF ends it. Every line read and reply sent
// goes to the SMTP server trace. A failed read ends the session; a message
// not completed by then is removed.
#pragma once

#include <cstdint>

namespace qelta {

class Socket;

// The protocol step of the framework for one call.
void SmtpProtocol(Socket& connection, int32_t session);

// Plugs the SMTP server into the listener framework and start-up's hooks;
// main calls it before the server starts.
void InstallSmtpServer();

}  // namespace qelta
