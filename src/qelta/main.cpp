// qelta - the mail server's entry point.
//
// The command line is a line of control commands (see ControlCommands.h);
// "/REG:<name>" selects a registry profile. A second start of a profile
// hands its line to the running server and prints the reply's text.
// Signals: SIGTERM and SIGINT shut the server down as "/SHUTDOWN" does;
// SIGHUP reads the settings again, as "/RELOAD" does.
// Subsystems above the core fill in their start-up hooks (StartupHooks.h)
// here, before the server starts.
#include <malloc.h>

#include <string>
#include <vector>

#include "clients/Forwarder.h"
#include "core/Startup.h"
#include "core/StartupHooks.h"
#include "dialup/DialUpStartup.h"
#include "housekeeping/UserInfo.h"

#include "housekeeping/Housekeeper.h"
#include "housekeeping/HousekeepingStartup.h"
#include "platform/ChildProcess.h"
#include "router/RouterStartup.h"
#include "servers/AdminServer.h"
#include "servers/FingerServer.h"
#include "servers/LdapServer.h"
#include "servers/PasswordServer.h"
#include "servers/Pop3Server.h"
#include "servers/SmtpServer.h"
#include "store/StoreStartup.h"
#include "ui/ConsoleServer.h"

int main(int argc, char** argv) {
    // One thread per session: glibc would give up to eight heaps per core,
    // each keeping some memory after a burst of sessions has ended. A few
    // heaps serve threads that mostly wait on sockets just as well.
    ::mallopt(M_ARENA_MAX, 8);
    std::vector<std::string> args(argv + 1, argv + argc);
    qelta::InstallStoreHooks();
    qelta::InstallRouterHooks();
    qelta::InstallPop3Server();
    qelta::InstallSmtpServer();
    qelta::InstallPasswordServer();
    qelta::InstallAdminServer();
    qelta::InstallFingerServer();
    qelta::InstallLdapServer();
    qelta::InstallUserInfo();
    qelta::InstallDialUp();
    qelta::InstallForwarding();
    qelta::HousekeeperSteps().forwarding = qelta::ForwardingStep;
    qelta::InstallHousekeeping();
    qelta::InstallConsoleServer();
    qelta::Hooks().killChildren = qelta::KillAllChildren;
    return qelta::RunServer(args);
}
