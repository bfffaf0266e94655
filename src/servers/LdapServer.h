// LdapServer - the LDAP server on the listener framework.
//
// A request is read whole before it is looked at: identifier and length
// first (refused when the length form is bad or the message passes
// kLdapMessageMax), then exactly that many bytes. With LogLdapServer on,
// every byte in and out goes to LDAPSVR.LOG, except a bind's credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelta {

class Socket;

// The session loop over any byte stream: next() gives the next byte,
// send() one whole response. Ends at unbind, a malformed or unsupported
// request, or when the stream fails.
void RunLdapStream(const std::function<bool(uint8_t&)>& next,
                   const std::function<bool(std::string_view)>& send, int32_t session,
                   const std::function<std::string()>& lastErrorText);

void LdapProtocol(Socket& connection, int32_t session);
void InstallLdapServer();

}  // namespace qelta
