// DefaultDomainTest - qualifying addresses, and the host-name fallback of
// GetDefaultDomain: published once settings are free, refilled after a
// republish, never waiting for ConfigLock, the same for every thread.
#include "router/DefaultDomain.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "core/Locks.h"
#include "fuzz/AddressHarness.h"

namespace qelta {
namespace {

class DefaultDomainTest : public ::testing::Test {
 protected:
    void SetUp() override { harness::InstallAddressWorld(); }
    void TearDown() override { harness::InstallAddressWorld(); }

    static void PublishWithoutDomain() {
        auto s = harness::WorldSettings();
        s->DefaultDomain.clear();
        PublishSettings(s);
    }
    static std::string Host() { return LocalHostName().substr(0, 100); }
};

TEST_F(DefaultDomainTest, QualifyAndAddDefaultDomain) {
    const struct {
        const char* in;
        const char* qualified;
        bool added;
    } cases[] = {
        {"fred", "fred@lan.example", true},
        {"fred@else.example", "fred@else.example", false},
        {"@x", "@x", false},
        {"", "@lan.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QualifyAddress(c.in), c.qualified);
        std::string a = c.in;
        EXPECT_EQ(AddDefaultDomain(a), c.added);
        EXPECT_EQ(a, c.added ? c.qualified : c.in);
        EXPECT_EQ(harness::RunAddressHarness(c.in), "");
    }
}

TEST_F(DefaultDomainTest, HostNameFillsAnEmptySetting) {
    PublishWithoutDomain();
    EXPECT_EQ(GetDefaultDomain(), Host());
    EXPECT_EQ(GetSettings()->DefaultDomain, Host());
    EXPECT_EQ(QualifyAddress("fred"), "fred@" + Host());

    // Settings reloaded with the value empty again: filled again.
    PublishWithoutDomain();
    EXPECT_EQ(GetDefaultDomain(), Host());
    EXPECT_EQ(GetSettings()->DefaultDomain, Host());

    // A value published later is used at once.
    auto s = harness::WorldSettings();
    s->DefaultDomain = "later.example";
    PublishSettings(s);
    EXPECT_EQ(GetDefaultDomain(), "later.example");
}

TEST_F(DefaultDomainTest, AddDefaultDomainNeedsTheSetting) {
    PublishWithoutDomain();
    std::string a = "fred";
    EXPECT_FALSE(AddDefaultDomain(a));
    EXPECT_EQ(a, "fred");
}

// Another thread holding ConfigLock (a settings writer) must not block the
// caller, who may hold ParseLock; the publish waits for a later call.
TEST_F(DefaultDomainTest, NeverWaitsForConfigLock) {
    PublishWithoutDomain();
    std::promise<void> locked, release;
    std::thread writer([&] {
        std::lock_guard<std::recursive_mutex> g(ConfigLock());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_EQ(GetDefaultDomain(), Host());
    EXPECT_TRUE(GetSettings()->DefaultDomain.empty());
    release.set_value();
    writer.join();
    EXPECT_EQ(GetDefaultDomain(), Host());
    EXPECT_EQ(GetSettings()->DefaultDomain, Host());
}

TEST_F(DefaultDomainTest, ConcurrentFirstCallsAgree) {
    PublishWithoutDomain();
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [] { return GetDefaultDomain(); }));
    for (auto& c : calls) EXPECT_EQ(c.get(), Host());
    EXPECT_EQ(GetSettings()->DefaultDomain, Host());
}

}  // namespace
}  // namespace qelta
