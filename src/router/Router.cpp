// Router - construction, resets and the recipient list itself.
#include "router/Router.h"

#include <algorithm>

#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/RouterTexts.h"

namespace qelta {

Router::Router() : subject_(router_text::kUnknownSubject) {}

Router::Router(std::string_view recipient, std::string_view sender, bool assistants)
    : sender_(sender), subject_(router_text::kUnknownSubject) {
    // Whatever the alert sender writes is a report about other mail.
    report_ = sender == router_text::kAlertSender;
    if (IsLocalAddress(recipient, true, -1, 3, kForwardedNotLocal, true))
        AddRecipient(recipient, true, true, kKindEnvelope, -1, assistants, true);
    else
        ForceRecipient(recipient, false);
}

void Router::Reset() { *this = Router(); }

size_t Router::LeaveMissingLocalCopies(const std::vector<std::string>& have) {
    auto named = [&](const Recipient& r) {
        if (r.remote || r.list || !r.valid) return true;
        for (const std::string& n : have)
            if (SameName(n, r.name)) return true;
        return false;
    };
    recipients_.erase(std::remove_if(recipients_.begin(), recipients_.end(), named), recipients_.end());
    return recipients_.size();
}

void Router::ResetRecipients() {
    recipients_.clear();
    addressedNames_.clear();
    headerActive_ = true;
    fieldPending_ = false;
    fieldName_.clear();
    fieldValue_.clear();
    fieldCut_ = false;
    receivedFor_.clear();
    firstReceived_ = true;
    handled_ = false;
    specialHeader_ = false;
    expanding_.clear();
}

void Router::CopyAddressedNames(const Router& other) {
    for (const std::string& name : other.addressedNames_) AddAddressedName(name);
}

void Router::AddAddressedName(std::string_view name) {
    if (std::find(addressedNames_.begin(), addressedNames_.end(), name) == addressedNames_.end())
        addressedNames_.emplace_back(name);
}

const Recipient* Router::FindRecipient(std::string_view name) const {
    for (const Recipient& r : recipients_)
        if (SameName(r.name, name)) return &r;
    return nullptr;
}

Recipient* Router::Find(std::string_view name) {
    for (Recipient& r : recipients_)
        if (SameName(r.name, name)) return &r;
    return nullptr;
}

bool Router::Expanding(std::string_view name) const {
    for (const std::string& n : expanding_)
        if (SameName(n, name)) return true;
    return false;
}

}  // namespace qelta
