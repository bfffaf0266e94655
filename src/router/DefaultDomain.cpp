// DefaultDomain - GetDefaultDomain, QualifyAddress and AddDefaultDomain.
//
// The host name is fetched once per run (std::call_once, so concurrent
// first callers are safe). The DefaultDomain setting is read from the
// current snapshot on every call, so a value the administrator publishes
// later wins at once; a snapshot republished with an empty value is filled
// again from the cached host name.
#include "router/DefaultDomain.h"

#include <memory>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "router/ParseTexts.h"

namespace qelta {

namespace {

constexpr size_t kDefaultDomainMax = 100;

const std::string& CachedHostName() {
    static std::once_flag once;
    static std::string host;
    std::call_once(once, [] { host = LocalHostName().substr(0, kDefaultDomainMax); });
    return host;
}

}  // namespace

std::string GetDefaultDomain() {
    auto settings = GetSettings();
    if (!settings->DefaultDomain.empty()) return settings->DefaultDomain;
    const std::string& host = CachedHostName();
    // Settings writers hold ConfigLock. It ranks before ParseLock, which our
    // callers may hold, so never wait for it here.
    std::unique_lock<std::recursive_mutex> config(ConfigLock(), std::try_to_lock);
    if (config.owns_lock()) {
        auto current = GetSettings();
        if (!current->DefaultDomain.empty()) return current->DefaultDomain;
        auto copy = std::make_shared<ServerSettings>(*current);
        copy->DefaultDomain = host;
        PublishSettings(std::move(copy));
    }
    return host;
}

std::string QualifyAddress(std::string_view address) {
    std::string out(address);
    if (address.find('@') == std::string_view::npos) {
        out += '@';
        out += GetDefaultDomain();
    }
    return out;
}

bool AddDefaultDomain(std::string& address) {
    if (address.empty() || address.find('@') != std::string::npos) return false;
    auto settings = GetSettings();
    // "fred@" would be worse than "fred": leave it when there is no domain.
    if (settings->DefaultDomain.empty()) return false;
    LogPrintf(3, parse_texts::kAddDefaultDomain, address.c_str());
    address += '@';
    address += settings->DefaultDomain;
    return true;
}

}  // namespace qelta
