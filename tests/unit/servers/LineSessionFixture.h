// LineSessionFixture - a store with three users for the line servers'
// engines (admin, password, Finger), and an output that keeps every reply.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "core/Locks.h"

#include "servers/CommandWords.h"
#include "store/UserFile.h"
#include "unit/store/StoreFixture.h"

namespace qelta::testing {

class StringOutput : public LineOutput {
 public:
  bool Send(std::string_view text) override {
    text_.append(text);
    return !failSends;
  }
  // Everything sent since the last call.
  std::string Take() {
    std::string out;
    out.swap(text_);
    return out;
  }
  bool failSends = false;

 private:
  std::string text_;
};

class LineSessionFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    settings_.DefaultUser = "postmaster";
    settings_.UnknownErrorsTo = "bob";
    settings_.DefaultDomain = "office.example";
    MailServerConfig server;
    server.UseConnections = 0x9;  // connections 0 and 3 are used
    settings_.MailServers = {server};
    settings_.Connections[0].Primary = 0;
    settings_.Connections[3].Primary = 1;
    Publish();
    UserList list;
    UserRecord admin = User("Postmaster", "trove");
    admin.Administrator = true;
    list.AddUser(admin);
    list.AddUser(User("alice", "secret"));
    list.AddUser(User("bob", "b0bpw"));
    ASSERT_TRUE(SaveUsers(list));
    PublishUsers(std::make_shared<const UserList>(list));
  }

  // True when another thread can take ConfigLock now.
  static bool ConfigLockIsFree() {
    bool free = false;
    std::thread([&] {
      if (ConfigLock().try_lock()) {
        free = true;
        ConfigLock().unlock();
      }
    }).join();
    return free;
  }

  // Makes the next save of the user list fail: its temporary name is taken
  // by a directory.
  void BreakUserSaves() { fs::create_directory(Path("USER.TMP")); }
  void BreakMappingSaves() { fs::create_directory(Path("MAILBOX.TMP")); }
};

}  // namespace qelta::testing
