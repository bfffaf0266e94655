// IspPresets - the ISPs the wizard knows, and the record of a custom one.
//
// The five presets keep their names and settings; their server names and
// domain patterns are placeholders under ".invalid" (a name that never
// resolves) which say they must be changed. "Other" is the real path: a
// custom record built from the name the user types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

struct IspPreset {
    std::string displayName;            // shown, and written as the ISP name
    uint32_t imageIndex = 0;            // the list icon of the windowed wizard
    bool hosted = false;                // account is a host name, not a user name
    bool sharedPassword = false;        // dial-up password is the POP3 password
    std::string smtpServers;            // ";"-separated; the first is written
    std::string pop3Servers;            // ";"-separated; the first is written
    std::string domainPatterns;         // ";"-separated, one "%s" for the account
    std::string dialEntryNames;         // ";"-separated
    bool demonExtensions = false;       // UseDemonExtensions
    uint32_t leaveOnServerDays = 5;     // LeaveMailOnServer
};

inline constexpr size_t kCustomNameMax = 16;

const std::vector<IspPreset>& IspPresets();

// "Other": not hosted, no shared password, the configured servers, no
// patterns or entry names, no Demon extensions, 5 days.
IspPreset CustomIsp(const std::string& name, const std::string& smtpServer,
                    const std::string& pop3Server);

// The first preset whose SMTP list holds smtpServer, else the first whose
// POP3 list holds pop3Server (without case); -1 for none.
int RecognisePreset(const std::string& smtpServer, const std::string& pop3Server);

// The first item of a ";" list ("" when empty).
std::string FirstOf(const std::string& list);

}  // namespace qelta
