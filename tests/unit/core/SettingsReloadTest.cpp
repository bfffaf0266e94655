// SettingsReloadTest - what a reload takes from the file and what waits for
// the next start.
#include "core/SettingsReload.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qelta {
namespace {

TEST(SettingsReload, RestartOnlyValuesKeepTheirRunningValues) {
    ServerSettings running = DefaultSettings();
    running.BasePath = "/srv/qelta";
    running.Pop3ClientPort = 1110;
    ServerSettings fresh = running;
    fresh.Pop3ClientPort = 1111;         // waits for a start
    fresh.EnableLdapServer = 0;          // waits for a start
    fresh.ListenAddress = "::1";         // waits for a start
    fresh.LogLevel = 3;                  // at once
    fresh.LocalNetworks = {"fd00::/8"};  // at once
    fresh.DefaultUser = "ann";           // at once

    const std::vector<std::string> waiting = KeepRestartOnlySettings(running, fresh);
    EXPECT_EQ(waiting, (std::vector<std::string>{"ListenAddress", "Pop3ClientPort", "EnableLdapServer"}));
    EXPECT_EQ(fresh.Pop3ClientPort, 1110u);
    EXPECT_EQ(fresh.EnableLdapServer, 1u);
    EXPECT_EQ(fresh.ListenAddress, "");
    EXPECT_EQ(fresh.BasePath, "/srv/qelta");
    EXPECT_EQ(fresh.LogLevel, 3u);
    EXPECT_EQ(fresh.LocalNetworks, std::vector<std::string>{"fd00::/8"});
    EXPECT_EQ(fresh.DefaultUser, "ann");

    // Every name the README lists as needing a restart is one of them.
    const auto& names = RestartOnlySettingNames();
    for (const char* name : {"BasePath", "SmtpClientPort", "LdapAllowedIpAddress", "SameAllowedIpAddress",
                             "EnablePop3Server", "LocalIPAddress"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

}  // namespace
}  // namespace qelta
