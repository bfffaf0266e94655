// AddressLookups - the installed hooks for users, mappings, lists,
// forwarding and local addresses.
//
// Replaced whole, read as a snapshot, so a caller never sees half a set.
#include "router/AddressLookups.h"

#include <atomic>
#include <memory>

namespace qelta {

namespace {

std::atomic<std::shared_ptr<const AddressLookups>>& Installed() {
    static std::atomic<std::shared_ptr<const AddressLookups>> installed{
        std::make_shared<const AddressLookups>()};
    return installed;
}

}  // namespace

void SetAddressLookups(AddressLookups lookups) {
    Installed().store(std::make_shared<const AddressLookups>(std::move(lookups)));
}

std::shared_ptr<const AddressLookups> GetAddressLookups() { return Installed().load(); }

}  // namespace qelta
