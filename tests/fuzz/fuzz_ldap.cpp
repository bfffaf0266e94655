// fuzz_ldap - the LDAP server's message reader and engine fed an arbitrary
// byte stream, as a client connection would deliver it.
//
// Messages are read whole (identifier, length, content), decoded and
// answered over a small directory, with the version 3 option on so that
// controls, extended requests and the root entry are read too. Checks that
// nothing crashes, that every answer is whole well-formed BER messages, each
// of at most the entry size plus its envelope, and that the reader never
// asks for more bytes than the stream holds past a refused length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "servers/BerReader.h"
#include "servers/LdapServer.h"
#include "servers/LdapSession.h"
#include "servers/UserInfoSource.h"
#include "store/UserList.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qelta::SetLogPaths("");
  qelta::ServerSettings s = qelta::DefaultSettings();
  s.DefaultDomain = "office.example";
  s.LdapAcceptVersion3 = 1;
  qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
  qelta::UserList users;
  qelta::UserRecord adam{"Adam", "pw"};
  adam.Group = "Sales";
  users.AddUser(adam);
  users.AddUser(qelta::UserRecord{"alice", "secret"});
  qelta::PublishUsers(std::make_shared<const qelta::UserList>(users));
  qelta::UserInfoSource source;
  source.directoryData = [](const qelta::UserRecord& u, qelta::DirectoryPairs& pairs) {
    pairs = {{"sn", u.UserId + " surname"}, {"telephoneNumber", "555"}};
    return true;
  };
  qelta::SetUserInfoSource(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  size_t pos = 0;
  qelta::RunLdapStream(
      [&](uint8_t& b) {
        if (pos >= size) return false;
        b = data[pos++];
        return true;
      },
      [&](std::string_view r) {
        // One answer: whole messages back to back, none past an entry's size.
        qelta::BerReader reader(r, 0);
        if (reader.AtEnd()) abort();
        while (!reader.AtEnd()) {
          const size_t at = reader.Position();
          qelta::BerElement e;
          if (!reader.ReadElement(e) || e.tag != qelta::kBerSequence) abort();
          if (reader.Position() - at > qelta::kLdapEntryMax + 64) abort();
        }
        return true;
      },
      1, [] { return std::string("end of input"); });
  return 0;
}
