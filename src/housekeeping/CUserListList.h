// CUserListList - the collection of all lists, its lock and its files.
//
// The collection is published as a snapshot that the router reads without
// a lock for a whole expansion or distribution. A change is made by
// ChangeLists: under ConfigLock and ListLock it copies the snapshot,
// changes the copy, saves it (SaveLists) and publishes it. Files of
// mailing lists are written through LIST.TMP and HEADER.TMP and renamed
// into place, so a crash leaves the old file or the new one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "housekeeping/CUserList.h"

namespace qelta {

class CUserListList {
public:
    const std::vector<CUserList>& Lists() const { return lists_; }

    // Appends a copy (the caller has checked the name is free).
    bool AddList(const CUserList& list);
    // Removes the list, every entry naming it in other lists and, for a
    // mailing list, its directory.
    bool RemoveList(std::string_view name);
    // Renames the list (moving a mailing list's directory) and every entry
    // naming it.
    bool RenameList(std::string_view oldName, std::string_view newName);
    const CUserList* FindList(std::string_view name) const;
    CUserList* FindList(std::string_view name);

    // Empties the collection and reads the built-in lists, USERLIST.LST and
    // the list directories; an old-form mailing list is moved into its
    // directory at once.
    bool LoadLists();
    // Writes USERLIST.LST and every mailing list's files; false (last error
    // set) when any of them could not be written.
    bool SaveLists() const;

    // The three built-in lists.
    void AddBuiltIns();

private:
    std::vector<CUserList> lists_;
};

// The collection's lock, taken by every change (after ConfigLock).
std::recursive_timed_mutex& ListLock();

// The published collection: never null (the built-in lists until loaded).
std::shared_ptr<const CUserListList> GetLists();
void PublishLists(std::shared_ptr<const CUserListList> lists);
// Loads from the base directory and publishes.
bool LoadAndPublishLists();
// The one way to change the lists: false (nothing published) when change
// returns false or the lists could not be saved.
bool ChangeLists(const std::function<bool(CUserListList&)>& change);

// USERLIST.LST, as text (the file form of the distribution lists).
std::string FormatUserListFile(const CUserListList& lists);
// Lists read from USERLIST.LST text, in file order. oldMailing is set when
// an old-form mailing list ("M") was among them.
std::vector<CUserList> ParseUserListFile(std::string_view text, bool& oldMailing);
// LIST.CFG and HEADER.CFG, as text.
std::string FormatListConfig(const CUserList& list);
void ParseListConfig(std::string_view text, CUserList& list);
std::string FormatHeaderConfig(const CHeaderMods& mods);
void ParseHeaderConfig(std::string_view text, CHeaderMods& mods);

}  // namespace qelta
