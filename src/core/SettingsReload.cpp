// SettingsReload - the restart-only values and the reload itself.
#include "core/SettingsReload.h"

#include <memory>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/StartupHooks.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

// Pairs setting names with pointers to members of ServerSettings, so that one loop per table can
// list, compare or copy the values. A reload takes ConfigLock without waiting, reads the store
// into a new ServerSettings, puts the running values back into the members named in the tables and
// only then publishes the object. A failed read therefore leaves the published settings untouched.
struct NumberValue {
    const char* name;
    uint32_t ServerSettings::*member;
};

struct TextValue {
    const char* name;
    std::string ServerSettings::*member;
};

// A row is all that makes a number restart-only, since the name list, the comparison and the copy
// all walk this table. The text is only reported; the member pointer decides what is kept, so the
// two must agree.
constexpr NumberValue kRestartNumbers[] = {
    {"Pop3ClientPort", &ServerSettings::Pop3ClientPort},
    {"SmtpClientPort", &ServerSettings::SmtpClientPort},
    {"PasswordClientPort", &ServerSettings::PasswordClientPort},
    {"FingerClientPort", &ServerSettings::FingerClientPort},
    {"AdminClientPort", &ServerSettings::AdminClientPort},
    {"LdapClientPort", &ServerSettings::LdapClientPort},
    {"Pop3AllowedIpAddress", &ServerSettings::Pop3AllowedIpAddress},
    {"SmtpAllowedIpAddress", &ServerSettings::SmtpAllowedIpAddress},
    {"PasswordAllowedIpAddress", &ServerSettings::PasswordAllowedIpAddress},
    {"FingerAllowedIpAddress", &ServerSettings::FingerAllowedIpAddress},
    {"AdminAllowedIpAddress", &ServerSettings::AdminAllowedIpAddress},
    {"LdapAllowedIpAddress", &ServerSettings::LdapAllowedIpAddress},
    {"SameAllowedIpAddress", &ServerSettings::SameAllowedIpAddress},
    {"EnablePop3Server", &ServerSettings::EnablePop3Server},
    {"EnableSmtpServer", &ServerSettings::EnableSmtpServer},
    {"EnablePasswordServer", &ServerSettings::EnablePasswordServer},
    {"EnableFingerServer", &ServerSettings::EnableFingerServer},
    {"EnableAdminServer", &ServerSettings::EnableAdminServer},
    {"EnableLdapServer", &ServerSettings::EnableLdapServer},
};

constexpr TextValue kRestartTexts[] = {
    {"BasePath", &ServerSettings::BasePath},
    {"LocalIPAddress", &ServerSettings::LocalIPAddress},
    {"ListenAddress", &ServerSettings::ListenAddress},
};

}  // namespace

const std::vector<std::string>& RestartOnlySettingNames() {
    // Built on the first call and shared by later ones, so the returned reference stays good until
    // the process exits. Texts precede numbers, the same order in which KeepRestartOnlySettings
    // reports changes.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& v : kRestartTexts) out.push_back(v.name);
        for (const auto& v : kRestartNumbers) out.push_back(v.name);
        return out;
    }();
    return names;
}

std::vector<std::string> KeepRestartOnlySettings(const ServerSettings& running,
                                                 ServerSettings& fresh) {
    std::vector<std::string> changed;
    for (const auto& v : kRestartTexts) {
        // The comparison must precede the copy, which makes both sides equal. With port 110
        // running and 1110 in the file, the name is reported and `fresh` goes back to 110.
        if (fresh.*v.member != running.*v.member) changed.push_back(v.name);
        fresh.*v.member = running.*v.member;
    }
    for (const auto& v : kRestartNumbers) {
        if (fresh.*v.member != running.*v.member) changed.push_back(v.name);
        fresh.*v.member = running.*v.member;
    }
    return changed;
}

bool ReloadSettings() {
    // An administrator's session holds ConfigLock for as long as it lasts;
    // the main thread must not wait for it.
    std::unique_lock<std::recursive_mutex> lock(ConfigLock(), std::try_to_lock);
    // The mutex is recursive, so a thread that already holds ConfigLock gets past this; a hold by
    // another thread ends the reload here.
    if (!lock.owns_lock()) {
        LogPrintf(0, "Settings not reloaded - the properties are in use; try again when the "
                     "administrator has logged off\n");
        return false;
    }
    auto fresh = std::make_shared<ServerSettings>();
    if (!LoadSettings(*fresh)) {
        LogPrintf(-1, "Settings not reloaded - %.200s cannot be read - %.100s\n",
                  ProfileRegistry().Path().c_str(), ErrorText(GetLastError()).c_str());
        return false;
    }
    // Has to run before PublishSettings, while GetSettings still yields the running values;
    // afterwards the old ones could no longer be compared or kept.
    const std::vector<std::string> waiting = KeepRestartOnlySettings(*GetSettings(), *fresh);
    PublishSettings(fresh);
    LogPrintf(0, "Settings reloaded from %.200s\n", ProfileRegistry().Path().c_str());
    for (const std::string& name : waiting) {
        LogPrintf(0, "Settings reloaded - %.60s changed; it takes effect at the next start\n",
                  name.c_str());
    }
    // Runs after the publish and with ConfigLock still held, so the hook finds the new values
    // through GetSettings.
    if (Hooks().settingsReloaded) Hooks().settingsReloaded();
    return true;
}

}  // namespace qelta
