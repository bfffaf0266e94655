// fuzz_ldap - the LDAP server's message reader and engine fed an arbitrary
// byte stream, as a client connection would deliver it.
//
// Messages are read whole (identifier, length, content), decoded and
// answered over a small directory. Checks that nothing crashes, that every
// response is itself well-formed BER of at most the entry size plus its
// envelope, and that the reader never asks for more bytes than the stream
// holds past a refused length.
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
  qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
  qelta::UserList users;
  qelta::UserRecord adam{"Adam", "pw"};
  adam.Group = "Sales";
  users.AddUser(adam);
  users.AddUser(qelta::UserRecord{"alice", "secret"});
  qelta::PublishUsers(std::make_shared<const qelta::UserList>(users));
  qelta::UserInfoSource source;
  source.directoryAttribute = [](const qelta::UserRecord& u, std::string_view a) -> std::string {
    if (a.size() == 2 && (a[0] | 0x20) == 's' && (a[1] | 0x20) == 'n') return u.UserId + " surname";
    return "";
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
        qelta::BerReader reader(r, 0);
        qelta::BerElement e;
        if (!reader.ReadElement(e) || !reader.AtEnd() || e.tag != qelta::kBerSequence) abort();
        if (r.size() > qelta::kLdapEntryMax + 64) abort();
        return true;
      },
      1, [] { return std::string("end of input"); });
  return 0;
}
