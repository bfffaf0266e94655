// CUserList - one mailing or distribution list: its settings, its members
// and the rules that decide who is a member.
//
// A distribution list is an alias the router replaces by its members; a
// mailing list distributes posts itself (ListDistribute) and keeps its
// settings in a directory of its own under HouseKeeper/MailList. The three
// built-in lists work out their members from the user list each time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/CHeaderMods.h"
#include "router/QueueFile.h"
#include "router/RouterHooks.h"

namespace qelta {

class CFile;
class CUserListList;

enum class ListType { Unset, Distribution, Mailing };

// Flags bits.
inline constexpr uint32_t kListSubscribe = 0x001;       // members subscribe by mail
inline constexpr uint32_t kListTellModerator = 0x002;   // moderator told of (un)subscriptions
inline constexpr uint32_t kListModerated = 0x004;
inline constexpr uint32_t kListMembersPost = 0x008;
inline constexpr uint32_t kListAnyonePost = 0x010;
inline constexpr uint32_t kListPasswordPost = 0x020;
inline constexpr uint32_t kListIgnoreBad = 0x040;
inline constexpr uint32_t kListConfidential = 0x080;
inline constexpr uint32_t kListDigest = 0x100;
inline constexpr uint32_t kListRemoteAdmin = 0x200;
// Posts carry List-Id, List-Post and List-Unsubscribe. Lists written by
// earlier versions do not have it, so their posts keep the header they had.
inline constexpr uint32_t kListHeaders = 0x400;
inline constexpr uint32_t kListDefaultFlags = 0x00B;
// What a list made now starts with.
inline constexpr uint32_t kListNewFlags = kListDefaultFlags | kListHeaders;
// Cleared on a digest companion, so nobody can post to it.
inline constexpr uint32_t kListDigestCleared = kListModerated | kListMembersPost |
                                               kListAnyonePost | kListPasswordPost |
                                               kListIgnoreBad | kListDigest;

// Longest name a list is given (a list name is the local part of its
// address); names read from older files may be longer.
inline constexpr size_t kListNameMax = 64;

// A name that may become a list directory: a valid store name of at most
// kListNameMax characters, not ".." and not a device name of other systems
// (CON, NUL, COM1 ...), which would make the directory unusable there.
bool IsValidListName(std::string_view name);

// HouseKeeper/MailList in the base directory (an existing spelling in
// another case is used); with create, made with its marker file ("" when
// that fails).
std::string ListsDirectory(bool create);
// Makes dir (and its parents) with the installation marker file in it.
bool MakeMarkedDirectory(const std::string& dir);

using PostResult = ListPostResult;

class CUserList {
public:
    CUserList();
    CUserList(const CUserList& other);
    CUserList& operator=(const CUserList& other);

    // --- Settings ---
    std::string name;
    std::string comment;
    std::string moderator;
    std::string password;
    ListType type = ListType::Unset;
    bool builtIn = false;
    bool internetAccess = false;
    uint32_t Flags = kListDefaultFlags;
    int digestFrequency = 1;
    int digestKeepLength = 28;
    CHeaderMods headers;

    // --- Members ---
    // The entries; a built-in list's are worked out from the user list.
    std::vector<ListMember> GetMembers() const;
    const std::vector<ListMember>& StoredMembers() const { return members_; }
    void AddMember(std::string_view address, bool suspended = false);
    bool RemoveMember(std::string_view address);
    const ListMember* FindMember(std::string_view address) const;
    bool SetSuspended(std::string_view address, bool suspended);
    // Entry matching, or membership of a list named by an entry (ten deep).
    bool IsMember(std::string_view address, const CUserListList& all) const;
    // Every entry that names `list` (case ignored) renamed or removed.
    void RenameMemberEntries(std::string_view list, std::string_view newName);
    void RemoveMemberEntries(std::string_view list);

    // --- Type and name ---
    bool IsMailingList() const { return type == ListType::Mailing; }
    bool IsDistributionList() const { return type == ListType::Distribution; }
    // Distribution: the directory goes; mailing: the default modifications.
    void SetType(ListType newType);
    // Moves a mailing list's directory; false (nothing changed) when it
    // cannot be moved.
    bool SetName(std::string_view newName);
    bool IsDigestList() const;
    // "<name>_owner", and the list's own address "<name>@<host>".
    std::string OwnerName() const;
    std::string Address() const;
    // The main list's name for a digest list, else the name.
    std::string MainName() const;

    // --- Files of a mailing list ---
    // HouseKeeper/MailList/<name> (an existing spelling in another case is
    // used); "" when the name may not become a directory.
    std::string Directory() const;
    bool WriteListConfig() const;
    // Reads LIST.CFG and HEADER.CFG of the directory; false without a
    // readable LIST.CFG.
    bool ReadListConfig(const std::string& directory);

    // --- Distribution (ListDistribute.cpp) ---
    // The posting rules, moderation and the copy to the members.
    // directNames: local users the post reaches directly, who get no
    // second copy through the list.
    PostResult DistributeFile(CFile& file, QueueFileType type, const std::string& originator,
                              const std::string& subject, const CUserListList& all,
                              const std::vector<std::string>& directNames) const;
    // A message the server generated for the list goes to its moderator.
    bool PassStatusMessage(const std::string& sender, const ComposedMessage& message) const;

private:
    bool IsMemberAt(std::string_view address, const CUserListList& all, int depth) const;
    bool IsModerator(const std::string& originator, QueueFileType type,
                     const CUserListList& all) const;
    void KeepDigestCopy(CFile& file) const;

    std::vector<ListMember> members_;
};

// Member matching: without case; an address in one of our own domains and
// a member that is also one compare by their parts before the "@".
bool MemberMatches(std::string_view member, std::string_view address);

}  // namespace qelta
