// fuzz_pop3 - the POP3 command loop fed arbitrary client lines.
//
// The input is split into lines at LF (a CR before it is dropped, as the
// line reader would); each line goes to one session over an in-memory
// mailbox. The first byte picks the options, so APOP-only and receipt
// paths are reached too. Checks that the engine never crashes, never keeps
// a mailbox locked once the session is over, and removes no message twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "servers/Pop3Session.h"
#include "unit/servers/FakePop3Backend.h"

namespace {

class NullOutput : public qelta::Pop3Output {
 public:
  bool Send(std::string_view text) override {
    bytes += text.size();
    return true;
  }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelta::FakePop3Backend backend;
  backend.mailboxes["alice"] = {
      {"From: bob", "Return-Receipt-To: <carol@example.com>", "Subject: one", "", "body", ".", ".x"},
      {"Subject: two", "", "a", "b", "c"},
      {"no header end"},
  };
  backend.unremovable.insert("alice/2");
  qelta::Pop3Options options;
  if (size > 0) {
    options.requireApop = data[0] & 1;
    options.onlyLocalDeliveryReceipts = data[0] & 2;
    if (data[0] & 4) options.deliveryHeaders = "X-Receipt;Return-Receipt-To";
    ++data;
    --size;
  }
  NullOutput out;
  {
    qelta::Pop3Session session(backend, out, 1, "<1.1.1@fuzz>", options);
    session.Greet();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
      size_t end = input.find('\n');
      std::string_view line = input.substr(0, end);
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!session.HandleLine(line)) break;
      (void)qelta::Pop3Session::MaskForTrace(line);
    }
    session.Abort();
  }
  if (!backend.locked.empty()) abort();
  std::set<std::string> once(backend.removed.begin(), backend.removed.end());
  if (once.size() != backend.removed.size()) abort();
  return 0;
}
