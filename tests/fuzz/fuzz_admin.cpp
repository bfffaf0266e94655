// fuzz_admin - the administration server's command loop fed arbitrary
// client bytes.
//
// The bytes go through the terminal line reader (telnet commands, echo
// modes, backspaces) into one session over a real store in a scratch
// directory, starting each run from the same three users. Time is a fake
// clock, so the refusal delays cost nothing. Checks that the engine never
// crashes, never keeps ConfigLock once the session is over, and never lets
// a name that may not become a path into the users or mappings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "servers/AdminSession.h"
#include "servers/TerminalLine.h"
#include "store/MailboxMapping.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace {

class NullOutput : public qelta::LineOutput {
 public:
  bool Send(std::string_view text) override {
    bytes += text.size();
    return true;
  }
  size_t bytes = 0;
};

qelta::FakeClock& Clock() {
  static qelta::FakeClock clock(1700000000000);
  return clock;
}

// The scratch base directory, removed when the fuzzer ends.
struct Scratch {
  std::string dir;
  ~Scratch() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  static Scratch scratch;
  char tmpl[] = "/tmp/qelta-fuzz-admin-XXXXXX";
  if (!::mkdtemp(tmpl)) abort();
  scratch.dir = tmpl;
  const std::string& base = scratch.dir;
  qelta::SetRegistryPath(base + "/fuzz.reg");
  qelta::SetLogPaths("");
  qelta::SetClockForTesting(&Clock());
  qelta::ServerSettings s = qelta::DefaultSettings();
  s.BasePath = base;
  s.UnknownErrorsTo = "bob";
  qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
}

void ResetStore() {
  qelta::UserList users;
  qelta::UserRecord admin{"Postmaster", "trove"};
  admin.Administrator = true;
  users.AddUser(admin);
  users.AddUser(qelta::UserRecord{"alice", "secret"});
  users.AddUser(qelta::UserRecord{"bob", "b0bpw"});
  qelta::PublishUsers(std::make_shared<const qelta::UserList>(users));
  qelta::PublishMappings(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  ResetStore();
  NullOutput out;
  size_t pos = 0;
  qelta::TerminalLineReader reader(
      [&](uint8_t& b) {
        if (pos >= size) return false;
        b = data[pos++];
        return true;
      },
      [&](std::string_view t) { return out.Send(t); }, 4096);
  {
    qelta::AdminSession session(out, 1);
    session.Greet();
    std::string line;
    while (reader.ReadLine(line, session.EchoModeForNextLine())) {
      if (!session.HandleLine(line)) break;
      reader.NoteSent();
    }
    session.Abort();
    if (session.HoldsConfigLock()) abort();
  }
  for (const qelta::UserRecord& u : qelta::GetUsers()->Records())
    if (!qelta::IsValidUserId(u.UserId)) abort();
  for (const qelta::MailboxMapping& m : qelta::GetMappings()->Records())
    if (!qelta::IsValidMappingTarget(m.Mailbox)) abort();
  return 0;
}
