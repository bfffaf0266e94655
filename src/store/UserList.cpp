// UserList - lookups, changes, the own-domain test hook and the snapshot.
#include "store/UserList.h"

#include <atomic>

#include "core/Published.h"
#include "core/Settings.h"
#include "store/StoreNames.h"

namespace qelta {

namespace {

Published<UserList>& PublishedList() {
    static Published<UserList> list(std::make_shared<const UserList>());
    return list;
}

Published<LocalAddressTest>& InstalledTest() {
    static Published<LocalAddressTest> test;
    return test;
}

bool DefaultOwnDomainTest(std::string_view address) {
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view domain = address.substr(at + 1);
    const auto settings = GetSettings();
    std::string_view rest = settings->LocalDomains;
    constexpr std::string_view kSeparators = ",; \t\r\n";
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(kSeparators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(kSeparators);
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        const bool match = entry.find('@') != std::string_view::npos ? EqualsNoCase(entry, address)
                                                                     : EqualsNoCase(entry, domain);
        if (match) return true;
    }
    return false;
}

// The part of a name that is compared with user ids.
std::string_view Reduced(std::string_view name) {
    const size_t at = name.rfind('@');
    if (at == std::string_view::npos || !IsOwnDomainAddress(name)) return name;
    return name.substr(0, at);
}

}  // namespace

bool UserList::AddUser(const UserRecord& rec) {
    if (!IsValidUserId(rec.UserId) || IndexOf(rec.UserId) >= 0) return false;
    records_.push_back(rec);
    return true;
}

bool UserList::RemoveUser(std::string_view userId) {
    const std::ptrdiff_t i = IndexOf(userId);
    if (i < 0) return false;
    records_.erase(records_.begin() + i);
    return true;
}

bool UserList::UpdateUser(std::string_view userId, const UserRecord& rec) {
    const std::ptrdiff_t i = IndexOf(userId);
    if (i < 0 || !IsValidUserId(rec.UserId)) return false;
    const std::ptrdiff_t other = IndexOf(rec.UserId);
    if (other >= 0 && other != i) return false;
    records_[static_cast<size_t>(i)] = rec;
    return true;
}

const UserRecord* UserList::FindUser(std::string_view name) const {
    if (name.empty()) return nullptr;
    const std::string_view wanted = Reduced(name);
    for (const auto& rec : records_) {
        const std::string_view id = rec.UserId;
        if (EqualsNoCase(id, wanted)) return &rec;
        if (id.find('@') != std::string_view::npos && EqualsNoCase(Reduced(id), wanted)) {
            return &rec;
        }
    }
    return nullptr;
}

std::ptrdiff_t UserList::IndexOf(std::string_view userId) const {
    for (size_t i = 0; i < records_.size(); ++i) {
        if (EqualsNoCase(records_[i].UserId, userId)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool CheckPassword(const UserRecord& rec, std::string_view password) {
    // Constant time for equal lengths, so the reply time tells nothing of
    // how much of a guess was right.
    if (rec.Password.size() != password.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < password.size(); ++i) {
        diff |= static_cast<unsigned char>(rec.Password[i] ^ password[i]);
    }
    return diff == 0;
}

void SetLocalAddressTest(LocalAddressTest test) {
    InstalledTest().Store(test ? std::make_shared<const LocalAddressTest>(std::move(test))
                               : nullptr);
}

bool IsOwnDomainAddress(std::string_view address) {
    const auto test = InstalledTest().Load();
    return test ? (*test)(address) : DefaultOwnDomainTest(address);
}

std::shared_ptr<const UserList> GetUsers() { return PublishedList().Load(); }

void PublishUsers(std::shared_ptr<const UserList> list) {
    if (!list) list = std::make_shared<const UserList>();
    PublishedList().Store(std::move(list));
}

}  // namespace qelta
