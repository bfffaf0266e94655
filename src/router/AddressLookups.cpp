// AddressLookups - the installed hooks for users, mappings, lists,
// forwarding and local addresses.
//
// Replaced whole, read as a snapshot, so a caller never sees half a set.
#include "router/AddressLookups.h"

#include <mutex>

namespace qelta {

namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const AddressLookups>& Installed() {
    static std::shared_ptr<const AddressLookups> hooks = std::make_shared<const AddressLookups>();
    return hooks;
}

}  // namespace

void SetAddressLookups(AddressLookups lookups) {
    auto next = std::make_shared<const AddressLookups>(std::move(lookups));
    std::lock_guard<std::mutex> g(HookMutex());
    Installed() = std::move(next);
}

std::shared_ptr<const AddressLookups> GetAddressLookups() {
    std::lock_guard<std::mutex> g(HookMutex());
    return Installed();
}

}  // namespace qelta
