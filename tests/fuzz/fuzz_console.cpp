// fuzz_console - what the web console parses from outside: the request
// target, the Cookie header, queue file names, and the summary log and
// message file bytes it shows (row texts, an outgoing file's header).
//
// A target that is taken must give segments that are safe to look up: no
// ".", "..", separator, NUL or control character in any of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/ConsolePaths.h"
#include "ui/QueueView.h"
#include "ui/TrafficPlots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    qelta::ConsoleTarget t;
    if (qelta::ParseConsoleTarget(in, t)) {
        for (const std::string& s : t.segments) {
            if (s.empty() || s == "." || s == "..") std::abort();
            for (unsigned char c : s) {
                if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') std::abort();
            }
        }
        for (const auto& [name, value] : t.query) qelta::QueryNumber(t, name, 0, 100);
    }
    std::string cookie = qelta::FindCookie(in, "qelta_session");
    if (cookie.size() > size) std::abort();
    if (qelta::IsSafeFileName(in) && (in.find('/') != std::string_view::npos || in.front() == '.')) std::abort();
    qelta::SummaryEvent e;
    if (qelta::ParseSummaryEvent(in, e) && (e.series < -1 || e.series >= int(qelta::kTrafficSeries))) std::abort();
    qelta::MailboxRowTexts(in);
    qelta::QueueRow r = qelta::OutgoingRowTexts(in);
    if (r.party.size() > 50 + 3 + 1000) std::abort();
    // Every shown header line ends with CR LF.
    const std::string shown = qelta::FormatOutgoingHeader(in);
    if (!shown.empty() && shown.substr(shown.size() - 2) != "\r\n") std::abort();
    return 0;
}
