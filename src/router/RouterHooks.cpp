// RouterHooks - the installed hooks of the facilities above the router.
//
// Replaced whole and read as a snapshot, so a delivery never sees half a
// set even if start-up installs them while a test message is routed.
#include "router/RouterHooks.h"

#include <mutex>

namespace qelta {

namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const RouterHooks>& Installed() {
    static std::shared_ptr<const RouterHooks> hooks = std::make_shared<const RouterHooks>();
    return hooks;
}

}  // namespace

void SetRouterHooks(RouterHooks hooks) {
    auto next = std::make_shared<const RouterHooks>(std::move(hooks));
    std::lock_guard<std::mutex> g(HookMutex());
    Installed() = std::move(next);
}

std::shared_ptr<const RouterHooks> GetRouterHooks() {
    std::lock_guard<std::mutex> g(HookMutex());
    return Installed();
}

}  // namespace qelta
