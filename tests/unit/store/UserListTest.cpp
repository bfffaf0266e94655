// Tests of the user list: lookups with the own-domain rule, changes that
// keep ids unique and valid, and password checks.
#include "store/UserList.h"

#include <gtest/gtest.h>

#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

// Builds small user lists and checks how ids are matched, changed and published. Make fills a list
// through AddUser, so every starting id has passed the same checks the change test probes. Lookups
// also depend on state outside the list: the published settings name the own domains, and a
// function given to SetLocalAddressTest takes their place until it is set back to null.
class UserListTest : public StoreFixture {
protected:
    static UserList Make(std::initializer_list<const char*> ids) {
        UserList list;
        // EXPECT, not ASSERT: gtest's ASSERT macros need a function that returns void.
        for (const char* id : ids) EXPECT_TRUE(list.AddUser(User(id))) << id;
        return list;
    }
};

struct FindCase {
    const char* name;
    const char* expected;  // nullptr: not found
};

TEST_F(UserListTest, FindUserComparesWithoutCaseAndReducesOwnDomainAddresses) {
    // LocalDomains is "example.org" in the fixture.
    const UserList list = Make({"Postmaster", "Bob@Example.org", "carol@far.net", "Dave"});
    const FindCase cases[] = {
        {"postmaster", "Postmaster"},
        {"POSTMASTER@EXAMPLE.ORG", "Postmaster"},
        {"postmaster@far.net", nullptr},
        {"bob", "Bob@Example.org"},
        {"bob@example.org", "Bob@Example.org"},
        {"carol@far.net", "carol@far.net"},
        {"carol", nullptr},
        {"dav", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const UserRecord* found = list.FindUser(c.name);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // Must stop here on null, as the next line reads through the pointer.
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->UserId, c.expected) << c.name;
        }
    }
}

TEST_F(UserListTest, InstalledDomainTestReplacesTheSettingsDefault) {
    const UserList list = Make({"Postmaster"});
    SetLocalAddressTest([](std::string_view a) { return a.ends_with("@lan.local"); });
    EXPECT_NE(list.FindUser("postmaster@lan.local"), nullptr);
    EXPECT_EQ(list.FindUser("postmaster@example.org"), nullptr);
    // Null brings the settings default back, so the address refused just above is found again.
    SetLocalAddressTest(nullptr);
    EXPECT_NE(list.FindUser("postmaster@example.org"), nullptr);
}

TEST_F(UserListTest, DefaultDomainTestHonoursEveryListedDomainAndFullAddresses) {
    // Both separators are used, and an entry with an @ stands for that one address, not for its
    // whole domain.
    settings_.LocalDomains = "one.test; two.test,boss@three.test";
    Publish();
    EXPECT_TRUE(IsOwnDomainAddress("x@ONE.test"));
    EXPECT_TRUE(IsOwnDomainAddress("x@two.test"));
    EXPECT_TRUE(IsOwnDomainAddress("boss@three.test"));
    EXPECT_FALSE(IsOwnDomainAddress("other@three.test"));
    EXPECT_FALSE(IsOwnDomainAddress("one.test"));
}

TEST_F(UserListTest, ChangesKeepIdsUniqueValidAndOrderStable) {
    UserList list = Make({"ann", "bob", "carol"});
    EXPECT_FALSE(list.AddUser(User("BOB")));
    EXPECT_FALSE(list.AddUser(User("")));
    EXPECT_FALSE(list.AddUser(User("a/b")));
    // "Carol" is already taken by the third user when case is ignored, so ann must stay as she is.
    EXPECT_FALSE(list.UpdateUser("ann", User("Carol")));
    EXPECT_TRUE(list.UpdateUser("ANN", User("Anne", "new")));
    EXPECT_TRUE(list.RemoveUser("BOB"));
    EXPECT_FALSE(list.RemoveUser("bob"));
    ASSERT_EQ(list.Size(), 2u);
    // The renamed user keeps index 0, and carol moves from 2 to 1 once bob is gone.
    EXPECT_EQ(list.Records()[0].UserId, "Anne");
    EXPECT_EQ(list.Records()[0].Password, "new");
    EXPECT_EQ(list.Records()[1].UserId, "carol");
}

TEST_F(UserListTest, PasswordsCompareExactly) {
    const UserRecord u = User("ann", "Secret");
    EXPECT_TRUE(CheckPassword(u, "Secret"));
    for (const char* wrong : {"secret", "Secret ", "Secre", ""}) {
        EXPECT_FALSE(CheckPassword(u, wrong)) << wrong;
    }
}

TEST_F(UserListTest, PublishingNothingLeavesAnEmptyListNotNone) {
    PublishUsers(std::make_shared<const UserList>(Make({"ann"})));
    PublishUsers(nullptr);
    ASSERT_NE(GetUsers(), nullptr);
    EXPECT_TRUE(GetUsers()->Empty());
}

}  // namespace
}  // namespace qelta::testing
