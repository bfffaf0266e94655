// qeltawiz - the configuration wizard in a terminal.
//
//   qeltawiz [/REG:profile]
// Asks for the ISP, its mailbox, the domains received, dial-up or LAN and a
// usage model, and writes them where the server reads them
// ($QELTA_REGISTRY, else /etc/qelta/qelta.reg for root, else
// ~/.config/qelta/qelta.reg). Answers may be piped in, one a line.
#include <cstdio>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "wizard/WizardRun.h"

int main(int argc, char** argv) {
    qelta::SetSettingsNoteSink([](const char* text) { std::fprintf(stderr, "qeltawiz: %s", text); });
    return qelta::RunWizard(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout);
}
