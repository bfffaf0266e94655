// StoreNotify - the installed notification hooks.
#include "store/StoreNotify.h"

#include <atomic>

#include "core/Published.h"

namespace qelta {

namespace {

// Holds the one current set of hooks as a shared, constant object. Installing hooks publishes a
// whole new object instead of editing the old one, so code still holding an earlier pointer keeps
// a consistent set. It starts with empty hooks, built on first use.
Published<StoreNotifications>& Installed() {
    static Published<StoreNotifications> hooks(std::make_shared<const StoreNotifications>());
    return hooks;
}

}  // namespace

void SetStoreNotifications(StoreNotifications n) {
    Installed().Store(std::make_shared<const StoreNotifications>(std::move(n)));
}

std::shared_ptr<const StoreNotifications> CurrentStoreNotifications() { return Installed().Load(); }

}  // namespace qelta
