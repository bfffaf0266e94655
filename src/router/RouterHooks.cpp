// RouterHooks - the installed hooks of the facilities above the router.
//
// Replaced whole and read as a snapshot, so a delivery never sees half a
// set even if start-up installs them while a test message is routed.
#include "router/RouterHooks.h"

#include <atomic>
#include <memory>

#include "core/Published.h"

namespace qelta {

namespace {

Published<RouterHooks>& Installed() {
    static Published<RouterHooks> installed(std::make_shared<const RouterHooks>());
    return installed;
}

}  // namespace

void SetRouterHooks(RouterHooks hooks) {
    Installed().Store(std::make_shared<const RouterHooks>(std::move(hooks)));
}

std::shared_ptr<const RouterHooks> GetRouterHooks() { return Installed().Load(); }

}  // namespace qelta
