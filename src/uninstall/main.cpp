// qeltaremove - removes QELTA: the service, the running server, the chosen
// kinds of files, the registry settings and the programs.
//
//   qeltaremove [/REG:profile] [--yes] [--keep-software] [--keep-registry]
//               [--keep-logs] [--keep-config] [--keep-pending] [--keep-custom]
// The registry file is found as the server finds it ($QELTA_REGISTRY, ...).
#include <cstdio>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "uninstall/UninstallRun.h"

int main(int argc, char** argv) {
    qelta::SetSettingsNoteSink([](const char* text) { std::fprintf(stderr, "qeltaremove: %s", text); });
    return qelta::RunUninstall(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout);
}
