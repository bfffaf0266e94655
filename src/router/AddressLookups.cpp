// AddressLookups - the installed hooks for users, mappings, lists,
// forwarding and local addresses.
//
// Replaced whole, read as a snapshot, so a caller never sees half a set.
#include "router/AddressLookups.h"

#include <atomic>
#include <memory>

#include "core/Published.h"

namespace qelta {

namespace {

Published<AddressLookups>& Installed() {
    static Published<AddressLookups> installed(std::make_shared<const AddressLookups>());
    return installed;
}

}  // namespace

void SetAddressLookups(AddressLookups lookups) {
    Installed().Store(std::make_shared<const AddressLookups>(std::move(lookups)));
}

std::shared_ptr<const AddressLookups> GetAddressLookups() { return Installed().Load(); }

}  // namespace qelta
