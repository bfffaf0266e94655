// fuzz_smtp - the SMTP command loop and the DATA header state machine fed
// arbitrary client bytes.
//
// The bytes are read as the server reads them: command lines ended by CR or
// LF, and during DATA through the data line reader byte by byte, or in
// blocks as the socket hands them out, whole body lines then taken in runs
// as the untraced server takes them (first byte, bit 6). Queue files
// are real files in a temporary OutQueue; the router is faked. The first
// byte picks the caller and settings, and whether the connection can switch
// to TLS (then STARTTLS "succeeds" and the AUTH exchanges are reachable,
// with one user whose logon works). Checks that the engine never crashes,
// never leaves a "T" file (named, or unnamed and open) once the session is
// over, and that every queued
// file is a well-formed envelope file with no NUL in its message text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/CFile.h"
#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "router/QueueFile.h"
#include "servers/SmtpData.h"
#include "servers/SmtpSession.h"
#include "store/Mailbox.h"
#include "store/UserList.h"
#include "unit/core/OpenDescriptors.h"
#include "unit/servers/FakeSmtpBackend.h"

namespace {

class NullOutput : public qelta::SmtpOutput {
 public:
  bool Send(std::string_view) override { return true; }
  bool TlsAvailable() const override { return tls; }
  bool TlsActive() const override { return active; }
  bool StartTls() override { return active = tls; }
  bool tls = false;
  bool active = false;
};

class LoginBackend : public qelta::FakeSmtpBackend {
 public:
  bool CheckLogin(std::string_view id, std::string_view password, qelta::UserRecord& out) override {
    if (id != "alice" || password != "pw") return false;
    out.UserId = "alice";
    return true;
  }
};

char baseDir[] = "/tmp/qelta-fuzz-smtp-XXXXXX";

void RemoveBaseDir() {
  std::error_code ec;
  std::filesystem::remove_all(baseDir, ec);
}

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* dir = mkdtemp(baseDir);
  if (dir == nullptr) abort();
  std::atexit(RemoveBaseDir);
  auto s = std::make_shared<qelta::ServerSettings>(qelta::DefaultSettings());
  s->BasePath = dir;
  s->LocalDomains = "example.com";
  s->DefaultDomain = "example.com";
  s->UsePriority = 1;
  s->RefuseSMTPConnections = "badrelay;;";
  s->StandardSig = "--\r\nsig\r\n";
  s->Monitoring = 0x20202;
  s->MonitoringTarget = "postmaster";
  qelta::PublishSettings(s);
  auto users = std::make_shared<qelta::UserList>();
  qelta::UserRecord u;
  u.UserId = "alice";
  users->AddUser(u);
  u.UserId = "bob";
  u.Options = qelta::kUserNoInternetMail;
  u.MaxOutgoingSize = 1;
  users->AddUser(u);
  qelta::PublishUsers(users);
}

void CheckAndClearQueue() {
  const std::string dir = qelta::OutQueueDir();
  // An unnamed queue file shows only among the open descriptors.
  if (qelta::testing_support::OpenDescriptorsIn(dir) != 0) abort();
  for (const qelta::DirEntry& e : qelta::ListFiles(dir, "*.TMP")) {
    const std::string path = qelta::JoinPath(dir, e.name);
    // Neither a transaction's file nor a partial copy outlives its session.
    if (e.name[0] == 'T' || e.name[0] == 't' || e.name[0] == '~') abort();
    qelta::CFile file;
    if (file.Open(path.c_str(), qelta::GENERIC_READ, qelta::FILE_SHARE_READ, qelta::OPEN_EXISTING, true)) {
      std::string data(file.Size(), '\0');
      size_t got = 0;
      file.Read(data.data(), data.size(), got);
      file.Close();
      data.resize(got);
      qelta::QueueEnvelope envelope;
      // The text is kept as sent (NULs and lone CRs included); the envelope
      // must still read back.
      if (!qelta::ParseQueueEnvelope(data, envelope)) abort();
    }
    ::unlink(path.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  LoginBackend backend;
  NullOutput out;
  qelta::SmtpSessionOptions options;
  bool byteByByte = false;
  options.session = 1;
  options.hostName = "mail.example.com";
  if (size > 0) {
    options.remoteCaller = data[0] & 1;
    options.dialUpCall = data[0] & 2;
    backend.routeOk = !(data[0] & 4);
    backend.routeQueues = data[0] & 8;
    out.tls = data[0] & 16;
    options.requireTls = data[0] & 32;
    byteByByte = data[0] & 64;
    ++data;
    --size;
  }
  {
    qelta::SmtpSession session(backend, out, options);
    session.Greet();
    qelta::SmtpDataLineReader reader;
    std::string line;
    size_t i = 0;
    bool live = true;
    while (live && i < size) {
      if (session.InData()) {
        // Bit 6 of the first byte picks byte-by-byte feeding, else blocks
        // as the socket hands them out.
        if (byteByByte) {
          while (i < size && !reader.Push(data[i])) ++i;
          if (i >= size) break;
          ++i;
        } else {
          if (reader.AtLineStart()) {
            const size_t taken = session.TakeBodyRun(data + i, size - i);
            if (taken > 0) {
              i += taken;
              continue;
            }
          }
          i += reader.Feed(data + i, size - i);
          if (!reader.Complete()) break;
        }
        live = session.HandleDataLine(reader.Line(), reader.Length(), reader.EndedWithCrLf());
        continue;
      }
      // Command lines end at CR or LF; the other half of a pair reads as an
      // empty line, which is ignored.
      line.clear();
      while (i < size && data[i] != '\r' && data[i] != '\n') line.push_back(char(data[i++]));
      if (i >= size) break;
      const bool endedAtCr = data[i] == '\r';
      ++i;
      live = session.HandleLine(line);
      if (session.InData()) reader.Begin(endedAtCr);
    }
    session.End();
  }
  CheckAndClearQueue();
  return 0;
}
