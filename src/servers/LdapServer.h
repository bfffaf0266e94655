// LdapServer - the LDAP server on the listener framework.
//
// A request is read whole before it is looked at: identifier and length
// first (refused when the length form is bad or the message passes
// kLdapMessageMax), then exactly that many bytes. With LogLdapServer on,
// every byte in and out goes to LDAPSVR.LOG, except a bind's credentials.
// The whole answer to a request (every entry and the done message) leaves
// in one send, and the socket's time-out bounds the reading of a whole
// message, not each byte of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelta {

class Socket;

// The session loop over any byte stream: next() gives the next byte,
// send() the whole answer to one request (one or more messages), and
// beginMessage(), when given, is called before each request is read. Ends
// at unbind, a malformed or unsupported request, or when the stream fails.
void RunLdapStream(const std::function<bool(uint8_t&)>& next,
                   const std::function<bool(std::string_view)>& send, int32_t session,
                   const std::function<std::string()>& lastErrorText,
                   const std::function<void()>& beginMessage = {});

void LdapProtocol(Socket& connection, int32_t session);
void InstallLdapServer();

}  // namespace qelta
