// fuzz_header_routing - header lines of a downloaded message fed to a
// router under each routing method, then its recipients checked.
//
// The first byte picks the routing method; the rest is the header, one
// line per LF. Users, mappings and settings live in memory only; nothing
// is delivered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "router/Router.h"
#include "router/RouterStartup.h"
#include "store/MailboxMapping.h"
#include "store/UserList.h"

namespace {

void Install() {
    auto users = std::make_shared<qelta::UserList>();
    for (const char* id : {"postmaster", "ann", "bob"}) {
        qelta::UserRecord u;
        u.UserId = id;
        u.Password = "pw";
        if (std::string(id) == "ann") {
            u.ForwardTo = "bob";
            u.Options = qelta::kUserUseForwarding;
            u.Assistant = "bob";
        }
        if (std::string(id) == "bob") {
            u.ForwardTo = "ann@example.org";
            u.Options = qelta::kUserUseForwarding;
        }
        users->AddUser(u);
    }
    qelta::PublishUsers(users);
    auto mappings = std::make_shared<qelta::MappingList>();
    mappings->AddMapping({"sales", "ann"});
    mappings->AddMapping({"*@partner.com", "*REMOTE"});
    mappings->AddMapping({"~@other.com", "bob"});
    mappings->AddMapping({"In:news@other.com", "ann"});
    qelta::PublishMappings(mappings);
    qelta::SetLogPaths("");
    qelta::InstallRouterHooks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = (Install(), true);
    (void)installed;
    if (size == 0 || size > 8192) return 0;

    auto settings = std::make_shared<qelta::ServerSettings>();
    settings->LocalDomains = "example.org";
    settings->DefaultDomain = "example.org";
    settings->FaxServerName = "bob";
    settings->MailServers.assign(1, qelta::MailServerConfig{});
    qelta::MailServerConfig& server = settings->MailServers[0];
    server.AcceptDomains = "example.org;lan.local";
    server.RoutingMethod = data[0] % 4;
    server.RoutingFields = "X-Env: for <*>\r\nX-Deliver-To";
    server.SingleRoute = "ann";
    server.UseReceivedFields = data[0] & 0x10 ? 1 : 0;
    qelta::PublishSettings(settings);

    qelta::Router router;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        router.ProcessHeaderLine(line, 0, (data[0] & 0x20) != 0);
        pos = end + 1;
    }
    router.ProcessHeaderLine("", 0, false);

    // Every entry is named, and a remote one is a full address.
    for (const qelta::Recipient& r : router.Recipients()) {
        if (r.remote && r.name.find('@') == std::string::npos) {
            std::fprintf(stderr, "remote recipient without a domain: %s\n", r.name.c_str());
            std::abort();
        }
        if (!r.remote && r.name.find('@') != std::string::npos && !r.list && r.valid) {
            std::fprintf(stderr, "local recipient with a domain: %s\n", r.name.c_str());
            std::abort();
        }
    }
    return 0;
}
