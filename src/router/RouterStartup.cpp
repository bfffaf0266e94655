// RouterStartup - InstallRouterHooks.
//
// Lists and SMTP forwarding are asked through the router's own hooks, so
// the address parser sees them as soon as their owners install them.
#include "router/RouterStartup.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "router/AddressLookups.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterTexts.h"
#include "router/TestIn.h"
#include "store/MailboxMapping.h"
#include "store/NamingBatch.h"
#include "store/UserList.h"

namespace qelta {

void InstallRouterHooks() {
    SetAlertSender([](const std::string& subject, const std::string& text) {
        // An alert is its own message: it is kept even when the message it
        // is about is refused.
        NamingBatchPause pause;
        Router alert(GetSettings()->DefaultUser, router_text::kAlertSender, true);
        return alert.DeliverText(subject, text);
    });

    SetLocalAddressTest([](std::string_view address) {
        return IsLocalAddress(address, false, -1, 0, kForwardingIgnored, false);
    });

    AddressLookups lookups;
    lookups.isLocalAddress = [](std::string_view address, bool bare, int server, int mode,
                                int forwarding, bool logging) {
        return IsLocalAddress(address, bare, server, mode, forwarding, logging);
    };
    lookups.forwardFullAddress = [](std::string_view address) {
        auto hooks = GetRouterHooks();
        return hooks->isForwarded && hooks->isForwarded(address, kForwardAddressRules);
    };
    lookups.forwardLocalName = [](std::string_view local) {
        auto hooks = GetRouterHooks();
        return hooks->isForwarded && hooks->isForwarded(local, kForwardLocalNameRules);
    };
    lookups.forEachMapping =
        [](const std::function<bool(std::string_view, std::string_view)>& visit) {
            auto mappings = GetMappings();
            for (const MailboxMapping& m : mappings->Records())
                if (visit(m.Address, m.Mailbox)) return;
        };
    lookups.listWithInternetAccess = [](std::string_view name) {
        auto hooks = GetRouterHooks();
        ListFacts list;
        return hooks->findList && hooks->findList(name, list) && list.internetAccess;
    };
    lookups.userExists = [](std::string_view name) { return GetUsers()->FindUser(name) != nullptr; };
    lookups.findUserReplyAddress = [](std::string_view address, std::string& reply) {
        auto users = GetUsers();
        const UserRecord* user = users->FindUser(address);
        if (!user) return false;
        reply = user->ReplyAddress;
        return true;
    };
    SetAddressLookups(std::move(lookups));

    Hooks().testIncoming = [] { RunTestIn(); };
}

}  // namespace qelta
