// StoreStartupTest - what the store says at start-up: an administrator
// left with the built-in password.
#include "store/StoreStartup.h"

#include <gtest/gtest.h>

#include "store/UserList.h"
#include "unit/store/StoreFixture.h"

namespace qelta::testing {
namespace {

// Publishes a one-user list for each case and checks that WarnBuiltInAdminPassword warns only when
// the user is an administrator and the password is still the built-in one.
class StoreStartupTest : public StoreFixture {};

TEST_F(StoreStartupTest, BuiltInAdministratorPasswordIsWarnedAbout) {
  struct Case {
    const char* password;
    bool administrator;
    bool warned;
  };
  const Case cases[] = {{"trove", true, true}, {"changed", true, false}, {"trove", false, false}};
  for (const Case& c : cases) {
    UserRecord u;
    u.UserId = "Postmaster";
    u.Password = c.password;
    u.Administrator = c.administrator;
    auto list = std::make_shared<UserList>();
    list->AddUser(u);
    PublishUsers(list);
    EXPECT_EQ(WarnBuiltInAdminPassword(), c.warned) << c.password << c.administrator;
  }
  // Only the first case warns, and the log starts empty with the test's new directory, so this
  // line must come from that case.
  EXPECT_NE(ErrorsLog().find("Administrator Postmaster still has the built-in password"),
            std::string::npos);
}

}  // namespace
}  // namespace qelta::testing
