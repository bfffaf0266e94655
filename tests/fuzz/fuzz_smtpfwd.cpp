// fuzz_smtpfwd - SMTPFWD.DAT from arbitrary bytes, and the forward lines it
// would write.
//
// Every rule taken has a pattern, a target that reads back as a host, and a
// line number within the file; matching and send-as addresses work on any
// rule for any address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/ForwardTarget.h"
#include "clients/ForwardingTable.h"
#include "router/RouterHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    const auto rules = qelta::ParseForwardingTable(
        text, [](std::string_view address) { return address.find("@local.example") != std::string_view::npos; });
    const char* addresses[] = {"fred@local.example", "anna@branch.example", "x", "@", ""};
    for (const qelta::ForwardRule& rule : rules) {
        if (rule.pattern.empty() || rule.line < 1 || rule.line > lines) std::abort();
        qelta::ForwardTarget target;
        if (!qelta::ParseForwardTarget(rule.target, "branch.example", target)) std::abort();
        if (target.host.empty() || target.port == 0) std::abort();
        for (const char* a : addresses) {
            qelta::RuleMatches(rule, a, "fred", qelta::kForwardAllRules);
            qelta::SendAsAddress(rule, a);
        }
    }
    qelta::ForwardTarget target;
    qelta::ParseForwardTarget(text.substr(0, 300), "", target);
    return 0;
}
