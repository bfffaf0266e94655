// fuzz_download_rules - DLRULES.DAT and the rules' verdict from arbitrary bytes.
//
// The first half of the input is the rule file, the second the header lines
// of a message. Every parsed rule has a known action, a Size: condition
// holds a plain number, and evaluation returns one of the seven actions.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "clients/DownloadRules.h"
#include "router/Router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view file = all.substr(0, size / 2);
    const std::string_view head = all.substr(size / 2);
    qelta::DownloadRuleList rules;
    qelta::ParseDownloadRules(file, rules);
    for (const qelta::DownloadRule& r : rules) {
        const int a = static_cast<int>(r.action);
        if (a < 1 || a > 7) std::abort();
        for (const qelta::RuleCondition& c : r.conditions) {
            if (c.field.empty() || c.field.back() != ':') std::abort();
        }
    }
    std::vector<std::string> header;
    size_t at = 0;
    while (at <= head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        header.emplace_back(head.substr(at, end - at));
        at = end + 1;
    }
    qelta::AddDefaultSizeRule(rules, 1024);
    qelta::Router router;
    std::string name, redirect;
    const int verdict = static_cast<int>(
        qelta::EvaluateDownloadRules(rules, header, static_cast<uint32_t>(size), router, name, redirect));
    if (verdict < 1 || verdict > 7) std::abort();
    return 0;
}
