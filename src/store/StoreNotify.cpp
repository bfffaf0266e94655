// StoreNotify - the installed notification hooks.
#include "store/StoreNotify.h"

#include <atomic>

namespace qelta {

namespace {

std::atomic<std::shared_ptr<const StoreNotifications>>& Installed() {
    static std::atomic<std::shared_ptr<const StoreNotifications>> hooks{
        std::make_shared<const StoreNotifications>()};
    return hooks;
}

}  // namespace

void SetStoreNotifications(StoreNotifications n) {
    Installed().store(std::make_shared<const StoreNotifications>(std::move(n)));
}

std::shared_ptr<const StoreNotifications> CurrentStoreNotifications() { return Installed().load(); }

}  // namespace qelta
