// SdNotify - the service manager's notify protocol, written by hand.
//
// One datagram with "NAME=value" lines to the Unix socket named by
// $NOTIFY_SOCKET ("@..." is an abstract address). Without the variable
// nothing is sent, so the wrapper also runs outside a manager in tests.
#pragma once

#include <string>
#include <string_view>

namespace qelta {

// The socket path of this process's manager; "" when there is none.
std::string NotifySocketPath();
// Sends state to path; false (last error set) when it could not be sent.
bool SendNotify(const std::string& path, std::string_view state);

}  // namespace qelta
