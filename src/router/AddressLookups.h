// AddressLookups - how the address routines ask about users, mappings,
// lists, the forwarding table and local addresses.
//
// Those belong to other parts of the server (some in higher layers), so
// they are reached through hooks installed once at start-up by the code
// that owns them. A hook that is not installed answers "no": no user, no
// list, no mapping, no forwarding rule, nothing local.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qelta {

// Mapping modes and forwarding treatments of IsLocalAddress.
enum LocalForwarding : int {
    kForwardedNotLocal = 0,   // an address the forwarding table matches is not local
    kForwardedLocal = 1,      // it is local
    kForwardingIgnored = 2,   // the table is not consulted
};

struct AddressLookups {
    // IsLocalAddress(address, bareNamesLocal, mailServer (-1 none), mappingMode 0-3,
    //                LocalForwarding, logging).
    std::function<bool(std::string_view, bool, int, int, int, bool)> isLocalAddress;
    // SMTP forwarding table: a rule for this exact address or its whole domain.
    std::function<bool(std::string_view address)> forwardFullAddress;
    // SMTP forwarding table: a rule matching this local name.
    std::function<bool(std::string_view localPart)> forwardLocalName;
    // Walks the mailbox mappings in file order until `visit` returns true.
    std::function<void(const std::function<bool(std::string_view address,
                                                 std::string_view target)>& visit)>
        forEachMapping;
    // A list of this name exists and its Internet access flag is set.
    std::function<bool(std::string_view name)> listWithInternetAccess;
    // A user of this name exists.
    std::function<bool(std::string_view name)> userExists;
    // The user an address (full or bare) names: true with its reply address
    // (possibly empty) when there is one.
    std::function<bool(std::string_view address, std::string& replyAddress)> findUserReplyAddress;
};

// Replaces the installed hooks (start-up; tests).
void SetAddressLookups(AddressLookups lookups);
// The installed hooks; never null.
std::shared_ptr<const AddressLookups> GetAddressLookups();

}  // namespace qelta
