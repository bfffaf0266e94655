// ServiceConsole - the two console actions of qeltasvc.
//
// QuickConfig installs the service: the unit (enabled, so it starts at
// boot), the account it runs as, the parameters in the registry file and
// the ownership of the files the server writes. QuickRemove stops and
// removes it. Each returns the program's exit code: 0 when done or
// cancelled, 1 when it failed (the message is already printed).
#pragma once

namespace qelta {

int QuickConfig(bool quiet);
int QuickRemove(bool quiet);

}  // namespace qelta
