// qeltasvc - installs, removes and hosts the QELTA server as a systemd service.
//
//   qeltasvc QuickConfig [Quiet]   write, enable (and start) qelta.service
//   qeltasvc QuickRemove [Quiet]   stop, disable and delete it
//   qeltasvc                       the service process, as the unit starts it
// Words match without case; "Quiet" counts only as the second word. The
// registry file is found as the server finds it ($QELTA_REGISTRY, ...).
#include <strings.h>

#include <cstdio>
#include <string>

#include "core/Settings.h"
#include "service/SdNotify.h"
#include "service/ServiceConsole.h"
#include "service/ServiceHost.h"
#include "service/ServiceTexts.h"

int main(int argc, char** argv) {
    using namespace qelta;
    qelta::SetSettingsNoteSink([](const char* text) { std::fprintf(stderr, "qeltasvc: %s", text); });
    const bool quiet = argc > 2 && strcasecmp(argv[2], "Quiet") == 0;
    if (argc > 1 && strcasecmp(argv[1], "QuickConfig") == 0) return QuickConfig(quiet);
    if (argc > 1 && strcasecmp(argv[1], "QuickRemove") == 0) return QuickRemove(quiet);

    std::printf("%s%s%s", service_texts::kUsage1, service_texts::kUsage2, service_texts::kUsage3);
    std::fflush(stdout);
    // Only a manager that waits for our reports may run us as its service.
    const std::string notify = NotifySocketPath();
    if (notify.empty()) {
        std::fprintf(stderr, "%s", service_texts::kNotUnderManager);
        return 1;
    }
    return RunServiceHost(notify);
}
