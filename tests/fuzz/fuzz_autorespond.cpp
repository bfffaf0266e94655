// fuzz_autorespond - an autorespond.txt and an external responder's control
// lines (its standard error) from arbitrary bytes.
//
// The first line is the incoming subject, the rest the responder file; an
// "<Include:" reads the same lines again (once), "<OnlyOnce" finds the
// sender answered on every other call. The whole input is also read as
// control lines. Checks that no response line and no control address
// carries a line end of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/Autoresponder.h"
#include "housekeeping/TextHelpers.h"

namespace {

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = qelta::hk::SplitLines(bytes);
    qelta::ResponderInput in;
    in.originator = "joe@remote.example";
    if (!lines.empty()) {
        in.subject = lines.front();
        lines.erase(lines.begin());
    }
    int includes = 0, asked = 0;
    in.readInclude = [&](const std::string&, std::vector<std::string>& out) {
        if (includes++ > 0) return false;
        out = lines;
        return true;
    };
    in.answeredBefore = [&] { return (asked++ % 2) == 1; };
    qelta::SimpleResponse response;
    response.sender = "ann@office.example";
    response.subject = "Re: " + in.subject;
    qelta::BuildSimpleResponse(lines, in, response);
    for (const std::string& l : response.lines)
        if (l.find('\n') != std::string::npos) std::abort();

    const qelta::ResponderControl control = qelta::ParseResponderControl(bytes, true);
    if (!OneLine(control.from)) std::abort();
    for (const std::string& to : control.to)
        if (to.empty() || !OneLine(to)) std::abort();
    return 0;
}
