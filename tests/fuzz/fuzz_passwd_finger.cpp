// fuzz_passwd_finger - the password server's command loop and the Finger
// query, both fed arbitrary client bytes.
//
// The bytes go through the terminal line reader into a password session
// over a real store in a scratch directory (three users, restored each
// run, a fake clock for the delays); every line is also answered as a
// Finger query. Checks that nothing crashes and that a stored password is
// never longer than its field nor holds a blank or control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "servers/FingerServer.h"
#include "servers/PasswordSession.h"
#include "servers/TerminalLine.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace {

class NullOutput : public qelta::LineOutput {
 public:
  bool Send(std::string_view) override { return true; }
};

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
  static qelta::FakeClock clock(1700000000000);
  char tmpl[] = "/tmp/qelta-fuzz-passwd-XXXXXX";
  if (!::mkdtemp(tmpl)) abort();
  scratch.dir = tmpl;
  qelta::SetRegistryPath(scratch.dir + "/fuzz.reg");
  qelta::SetLogPaths("");
  qelta::SetClockForTesting(&clock);
  qelta::ServerSettings s = qelta::DefaultSettings();
  s.BasePath = scratch.dir;
  s.DefaultDomain = "office.example";
  qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  qelta::UserList users;
  users.AddUser(qelta::UserRecord{"Postmaster", "trove"});
  users.AddUser(qelta::UserRecord{"alice", "secret"});
  users.AddUser(qelta::UserRecord{"bob", "b0bpw"});
  qelta::PublishUsers(std::make_shared<const qelta::UserList>(users));
  NullOutput out;
  size_t pos = 0;
  qelta::TerminalLineReader reader(
      [&](uint8_t& b) {
        if (pos >= size) return false;
        b = data[pos++];
        return true;
      },
      [](std::string_view) { return true; }, 4096);
  qelta::PasswordSession session(out, 1);
  session.Greet();
  std::string line;
  while (reader.ReadLine(line, qelta::EchoNone)) {
    (void)qelta::FingerAnswer(line, 1);
    if (!session.HandleLine(line)) break;
    reader.NoteSent();
  }
  session.Abort();
  for (const qelta::UserRecord& u : qelta::GetUsers()->Records()) {
    if (u.Password.size() > qelta::kPasswordMax) abort();
    for (char c : u.Password)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) abort();
  }
  return 0;
}
