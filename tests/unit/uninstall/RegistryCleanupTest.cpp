// The registry keys the uninstaller removes: the profile's key, Hollin
// when it is left empty, the Windows entries, the service's parameters
// only when its service went and served this profile, and the file when
// nothing else is left in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "uninstall/RegistryCleanup.h"

namespace qelta {
namespace {

namespace fs = std::filesystem;

const std::string kHollin = "HKEY_LOCAL_MACHINE\\Software\\Hollin";
const std::string kService = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QELTA";
const std::string kRun = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const std::string kUninstall =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QELTA";

RegistryTree Installed(const std::string& serviceParams) {
    RegistryTree t;
    t.SetString(kHollin + "\\QELTA", "BasePath", "/var/lib/qelta");
    t.SetDword(kHollin + "\\QELTA\\Logging", "LogLevel", 3);
    t.SetString(kHollin + "\\QELTA\\MailServer\\Conn1", "Name", "Mail 2");
    t.SetString(kService + "\\Parameters", "Program", "/usr/bin/qelta");
    t.SetString(kService + "\\Parameters", "ProgramParams", serviceParams);
    t.SetString(kRun, "QELTA", "qeltasvc.exe");
    t.SetString(kUninstall, "DisplayName", "QELTA");
    return t;
}

TEST(RegistryCleanup, RemovesTheProductsKeysAndWhatTheyLeaveEmpty) {
    struct Case {
        const char* name;
        std::string profile, serviceParams;
        bool serviceRemoved;
        bool serviceKeyStays;
    } cases[] = {
        {"default profile, service removed", "QELTA", "", true, false},
        {"service not removed", "QELTA", "", false, true},
        {"service of another profile", "QELTA", "/REG:Test", true, true},
        {"service of this profile", "test", "/REG:Test", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryTree t = Installed(c.serviceParams);
        if (c.profile != "QELTA") t.SetString(kHollin + "\\Test", "BasePath", "/srv/test");
        EXPECT_TRUE(RemoveProductKeys(t, c.profile, c.serviceRemoved));
        EXPECT_FALSE(t.KeyExists(kHollin + "\\" + c.profile));
        EXPECT_FALSE(t.KeyExists(kRun));
        EXPECT_FALSE(t.KeyExists(kUninstall));
        EXPECT_EQ(t.KeyExists(kService), c.serviceKeyStays);
        if (c.profile == "QELTA") {
            EXPECT_FALSE(t.KeyExists(kHollin));
        }
        if (!c.serviceKeyStays && c.profile == "QELTA") {
            EXPECT_TRUE(t.Empty()) << t.Serialize();
        }
    }
}

TEST(RegistryCleanup, OtherProfilesAndOtherValuesStay) {
    RegistryTree t = Installed("");
    t.SetString(kHollin + "\\Test", "BasePath", "/srv/test");
    t.SetString(kHollin, "Owner", "me");
    t.SetString(kRun, "Other", "other.exe");
    RemoveProductKeys(t, "QELTA", true);
    std::string v;
    EXPECT_TRUE(t.GetString(kHollin + "\\Test", "BasePath", v));
    EXPECT_TRUE(t.GetString(kHollin, "Owner", v));
    EXPECT_TRUE(t.GetString(kRun, "Other", v));
    EXPECT_EQ(t.GetValue(kRun, "QELTA"), nullptr);
    // Nothing of ours left: nothing to say removed.
    EXPECT_FALSE(RemoveProductKeys(t, "QELTA", true));
}

TEST(RegistryCleanup, TheFileGoesWithItsLockOnlyWhenNothingElseIsLeft) {
    char tmpl[] = "/tmp/qelta-reg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    Registry store(dir + "/qelta.reg");
    for (bool other : {true, false}) {
        SCOPED_TRACE(other ? "another profile" : "alone");
        ASSERT_TRUE(store.Update([&](RegistryTree& t) {
            t = Installed("");
            if (other) t.SetString(kHollin + "\\Test", "BasePath", "/srv/test");
            return true;
        }));
        const RegistryCleanup r = CleanRegistry(store, "QELTA", true);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.fileRemoved, !other);
        EXPECT_EQ(fs::exists(dir + "/qelta.reg"), other);
        EXPECT_EQ(fs::exists(dir + "/qelta.reg.lock"), other);
    }
    // No file at all: nothing made, nothing failed.
    fs::remove_all(dir);
    const RegistryCleanup r = CleanRegistry(store, "QELTA", true);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace qelta
