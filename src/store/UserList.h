// UserList - the ordered list of local users and its published snapshot.
//
// The order of the list is the order of USER.LST and of every display.
// Sessions look users up in the published snapshot without a lock; a writer
// holds ConfigLock, copies the snapshot, changes the copy, saves it
// (SaveUsers) and publishes it. User ids are unique and compared without
// case; passwords are compared exactly.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

class UserList {
public:
    const std::vector<UserRecord>& Records() const { return records_; }
    size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }

    // Appends; false (nothing added) when the id is not a valid mailbox name
    // or a user of that id (without case) exists.
    bool AddUser(const UserRecord& rec);
    // Removes the user with this id (without case), keeping the order.
    bool RemoveUser(std::string_view userId);
    // Replaces the record of user `userId`; the new id must be valid and
    // must not name another user.
    bool UpdateUser(std::string_view userId, const UserRecord& rec);
    void Clear() { records_.clear(); }

    // The first user whose id equals name without case. When name is an
    // address in one of the server's own domains its local part is compared
    // instead, and a user id that is such an address is reduced likewise.
    const UserRecord* FindUser(std::string_view name) const;
    // Index of the user with exactly this id without case (no address rule).
    std::ptrdiff_t IndexOf(std::string_view userId) const;

private:
    std::vector<UserRecord> records_;
};

// Exact comparison with the stored password.
bool CheckPassword(const UserRecord& rec, std::string_view password);

// The test "is this address in one of the server's own domains". The router
// installs its IsLocalAddress here; until then (or after Set(nullptr)) the
// domain after the last "@" is compared with the LocalDomains entries, and
// an entry holding "@" with the whole address.
using LocalAddressTest = std::function<bool(std::string_view address)>;
void SetLocalAddressTest(LocalAddressTest test);
bool IsOwnDomainAddress(std::string_view address);

// The published list: never null (an empty list until LoadUsers).
std::shared_ptr<const UserList> GetUsers();
void PublishUsers(std::shared_ptr<const UserList> list);

}  // namespace qelta
