// The settings snapshot shared by the threads, and the registry profile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Settings.h"
#include "platform/Registry.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

// Covers the process-wide settings snapshot and the profile name that selects the root key in the
// registry file. In the snapshot test one thread publishes new records while another keeps
// fetching the current one and counts mismatched pairs. The profile tests switch the root key and
// check where settings land. Snapshot, profile and registry path are shared by the whole process,
// so each test puts back what it changed.
TEST(SettingsSnapshot, ReadersAlwaysSeeAWholeRecord) {
    auto saved = GetSettings();
    ASSERT_NE(saved, nullptr);
    PublishSettings(nullptr);  // ignored: a reader must never get null
    EXPECT_EQ(GetSettings(), saved);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            auto s = GetSettings();
            // Each published record has matching values in both fields.
            if (s == nullptr || s->StatusX != s->StatusY) ++torn;
        }
    });
    for (uint32_t i = 0; i < 2000; ++i) {
        // A new copy is made for each round because readers may still hold the previous record;
        // changing a published one in place would be a data race.
        auto s = std::make_shared<ServerSettings>(*saved);
        s->StatusX = s->StatusY = i;
        PublishSettings(s);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(GetSettings()->StatusX, 1999u);
    PublishSettings(saved);
}

TEST(RegistryProfile, NamesTheRootKeyAndRefusesNamesThatCouldEscapeIt) {
    struct Case {
        std::string name;
        bool accepted;
        const char* root;  // root after the call
    };
    // A null root means the expected key ends in the name itself. The two long names mark the
    // limit: 50 characters pass, 51 do not.
    const Case cases[] = {
        {"Test", true, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\Test"},
        {"", true, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {std::string(50, 'p'), true, nullptr},
        {std::string(51, 'p'), false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {"a\\b", false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {"a/b", false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {"..", false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {".hidden", false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
        {"tab\there", false, "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"},
    };
    for (const Case& c : cases) {
        // Returning to the default first shows that a refused name leaves the profile as it was.
        SetRegistryProfile("");
        EXPECT_EQ(SetRegistryProfile(c.name), c.accepted) << c.name;
        std::string expected = c.root ? c.root : "HKEY_LOCAL_MACHINE\\Software\\Hollin\\" + c.name;
        EXPECT_EQ(RegistryRootKey(), expected) << c.name;
    }
    SetRegistryProfile("");
    EXPECT_EQ(RegistryProfile(), "QELTA");
}

TEST(RegistryProfile, SettingsOfAProfileAreStoredUnderItsKey) {
    std::string dir = testing_support::MakeScratchDir();
    ASSERT_FALSE(dir.empty());
    SetRegistryPath(dir + "/qelta.reg");
    ASSERT_TRUE(SetRegistryProfile("Test"));
    ServerSettings s = DefaultSettings();
    s.DefaultUser = "admin";
    EXPECT_TRUE(SaveSettings(s));
    SetRegistryProfile("");

    RegistryTree t;
    ASSERT_TRUE(ProfileRegistry().Load(t));
    std::string user;
    EXPECT_TRUE(t.GetString("HKEY_LOCAL_MACHINE\\Software\\Hollin\\Test", "DefaultUser", user));
    EXPECT_EQ(user, "admin");
    EXPECT_FALSE(t.KeyExists("HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"));

    ServerSettings other;
    EXPECT_TRUE(LoadSettings(other));
    // The file holds only the Test profile, so loading under the default one must yield the
    // built-in default and not "admin".
    EXPECT_EQ(other.DefaultUser, "postmaster");

    SetRegistryPath("");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelta
