// LocalAddress - IsLocalAddress: is this address one of ours?
//
// An address is ours when its domain (or the whole address) is in the
// accepted domains of the mail server it came through, or in LocalDomains
// for mail from inside, or when a mapping of the address says so. A bare
// name is ours when the caller says bare names are. The SMTP forwarding
// table can take an address away from us (or give it to us) first.
#include <string>

#include "core/Log.h"
#include "core/Settings.h"
#include "platform/HostAddresses.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterTexts.h"
#include "store/MailboxMapping.h"
#include "store/StoreNames.h"

namespace qelta {

namespace {

// The domain list entries, split at any of ",; ".
bool InDomainList(std::string_view list, std::string_view address, std::string_view domain) {
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t end = list.find_first_of(",; ", pos);
        const std::string_view entry =
            list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!entry.empty()) {
            const bool whole = entry.find('@') != std::string_view::npos;
            if (SameName(entry, whole ? address : domain)) return true;
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return false;
}

// A domain mapping ("*@dom", "~@dom") names its domain from the third character.
std::string_view MappingDomain(std::string_view mappingAddress) {
    return mappingAddress.size() < 2 ? std::string_view() : mappingAddress.substr(2);
}

// "localhost" and an address literal of one of this machine's own
// addresses name this machine, whatever the domain lists say.
bool NamesThisMachine(std::string_view domain) {
    if (SameName(domain, "localhost")) return true;
    if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
    return IsOwnIpAddress(domain.substr(1, domain.size() - 2));
}

}  // namespace

bool IsLocalAddress(std::string_view address, bool bareNamesLocal, int mailServer,
                    int mappingMode, int forwarding, bool logging) {
    std::string domain;
    const std::string local = SplitAddress(address, domain);
    // "example.org." is example.org: the root's dot names no other domain.
    std::string written;
    if (!domain.empty() && domain.back() == '.') {
        domain.pop_back();
        written = local + "@" + domain;
        address = written;
    }

    if (forwarding != kForwardingIgnored) {
        auto hooks = GetRouterHooks();
        if (hooks->isForwarded &&
            hooks->isForwarded(address, kForwardAddressRules | kForwardLocalNameRules))
            return forwarding == kForwardedLocal;
    }
    if (mailServer < -1) return false;

    auto settings = GetSettings();
    bool isLocal = false;
    if (!domain.empty()) {
        std::string_view accept;
        if (mailServer >= 0) {
            if (static_cast<size_t>(mailServer) < settings->MailServers.size())
                accept = settings->MailServers[mailServer].AcceptDomains;
        } else if (settings->LocalRoute) {
            accept = settings->LocalDomains;
        }
        isLocal = InDomainList(accept, address, domain) ||
                  (mailServer < 0 && settings->LocalRoute && NamesThisMachine(domain));
        if (!isLocal && logging) LogPrintf(2, router_text::kHostNotAccepted, domain.c_str());
    } else {
        if (logging) LogPrintf(1, router_text::kNoHostName, std::string(address).c_str());
        isLocal = bareNamesLocal;
    }

    auto mappings = GetMappings();
    if (!isLocal && (mappingMode == 2 || mappingMode == 3)) {
        for (const MailboxMapping& m : mappings->Records()) {
            std::string_view a = m.Address;
            if (a.find('@') == std::string_view::npos) continue;
            const bool matches = (a[0] == '*' || a[0] == '~') ? SameName(MappingDomain(a), domain)
                                                               : SameName(a, address);
            if (matches) isLocal = mappingMode == 2 || m.Mailbox != kRemoteTarget;
        }
    }
    if (isLocal && (mappingMode == 1 || mappingMode == 3)) {
        for (const MailboxMapping& m : mappings->Records()) {
            // A local name mapped to the Internet is not ours (exact case).
            if (m.Address == local && m.Mailbox == kRemoteTarget) {
                isLocal = false;
                break;
            }
        }
    }
    return isLocal;
}

}  // namespace qelta
