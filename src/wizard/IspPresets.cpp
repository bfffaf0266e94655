// IspPresets - the table and the recognition of the configured ISP.
#include "wizard/IspPresets.h"

#include <strings.h>

#include "wizard/WizardModel.h"

namespace qelta {

// Holds the provider table and matches configured server names against it. The table is built on
// the first call and shared by reference afterwards, and an entry's position is the number
// RecognisePreset returns, so reordering entries changes those numbers. Values are positional and
// must follow the field order of IspPreset. Fields with several names are ";" lists, which
// RecognisePreset and FirstOf split with SplitPresetList.
const std::vector<IspPreset>& IspPresets() {
    // name, image, hosted, shared password, SMTP, POP3, patterns, dial-up
    // entries, Demon extensions, days left on the server.
    static const std::vector<IspPreset> presets = {
        {"CIX Internet", 0, true, true, "smtp.cix.change-me.invalid", "pop3.cix.change-me.invalid",
         "%s.cix.change-me.invalid", "CIX;CIX Internet;CIXIP;CIX IP;CIX OUT;CIX SUT;CIXInt;CIX.Internet",
         false, 5},
        {"Demon Internet", 1, true, false, "smtp.demon.change-me.invalid",
         "pop3.demon.change-me.invalid", "%s.demon.change-me.invalid", "Demon;Demon Internet", true, 5},
        {"NetCentral", 5, true, true, "smtp.netcentral.change-me.invalid",
         "pop3.netcentral.change-me.invalid", "%s.netcentral.change-me.invalid",
         "Internet Central;NetCentral", false, 5},
        {"ClaraNet", 4, true, true, "smtp.claranet.change-me.invalid",
         "pop3.claranet.change-me.invalid", "%s.claranet.change-me.invalid", "ClaraNet", false, 5},
        {"GlobalNet", 3, true, true, "smtp.globalnet.change-me.invalid",
         "pop3.globalnet.change-me.invalid", "%s.globalnet.change-me.invalid",
         "GlobalNet;Global Internet", false, 3},
    };
    return presets;
}

IspPreset CustomIsp(const std::string& name, const std::string& smtpServer,
                    const std::string& pop3Server) {
    // Fields not assigned here keep the defaults of IspPreset, which is where the five days and
    // the cleared flags come from.
    IspPreset p;
    // Counts bytes: a name of 20 keeps its first 16, a shorter one stays whole.
    p.displayName = name.substr(0, kCustomNameMax);
    p.smtpServers = smtpServer;
    p.pop3Servers = pop3Server;
    return p;
}

int RecognisePreset(const std::string& smtpServer, const std::string& pop3Server) {
    auto inList = [](const std::string& list, const std::string& name) {
        // A server that is not configured matches nothing, whatever the list holds.
        if (name.empty()) return false;
        for (const std::string& item : SplitPresetList(list)) {
            if (strcasecmp(item.c_str(), name.c_str()) == 0) return true;
        }
        return false;
    };
    const auto& presets = IspPresets();
    // The SMTP pass covers the whole table before POP3 is looked at: ClaraNet's SMTP server with
    // CIX Internet's POP3 server gives 3, not 0.
    for (size_t i = 0; i < presets.size(); ++i) {
        if (inList(presets[i].smtpServers, smtpServer)) return static_cast<int>(i);
    }
    for (size_t i = 0; i < presets.size(); ++i) {
        if (inList(presets[i].pop3Servers, pop3Server)) return static_cast<int>(i);
    }
    return -1;
}

std::string FirstOf(const std::string& list) {
    const auto items = SplitPresetList(list);
    // front() on an empty vector is undefined, hence the test.
    return items.empty() ? std::string() : items.front();
}

}  // namespace qelta
