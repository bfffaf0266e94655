// CUserListList - the collection's operations, its published snapshot and
// LoadLists/SaveLists.
#include "housekeeping/CUserListList.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Published.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueNames.h"

namespace qelta {

namespace lt = list_text;

namespace {

// Long enough for any save; a lock that stays away longer is reported.
constexpr auto kListLockWait = std::chrono::seconds(30);

Published<CUserListList>& Installed() {
    static Published<CUserListList> installed([] {
        auto lists = std::make_shared<CUserListList>();
        lists->AddBuiltIns();
        return std::shared_ptr<const CUserListList>(std::move(lists));
    }());
    return installed;
}

class ListLockHolder {
public:
    explicit ListLockHolder(const char* failText) : held_(ListLock().try_lock_for(kListLockWait)) {
        if (!held_) LogPrintf(-1, "%s", failText);
    }
    ~ListLockHolder() {
        if (held_) ListLock().unlock();
    }
    bool Held() const { return held_; }

private:
    bool held_;
};

std::string UserListPath() {
    const std::string base = QueueBaseDir();
    const std::string found = FindFileNoCase(base, lt::kUserListFile);
    return JoinPath(base, found.empty() ? std::string(lt::kUserListFile) : found);
}

// A value of a file line: never a line end inside, at most max characters.
std::string Field(std::string_view value, size_t max = std::string::npos) {
    return hk::OneLine(value.substr(0, max));
}

// A decimal count of days; out of range values are held at the ends.
int Days(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

bool IsListHeader(std::string_view line) {
    if (line.size() <= 2 || line[0] == '"') return false;
    if (line[0] != 'D' && line[0] != 'M') return false;
    if (line[1] != 'R' && line[1] != '=') return false;
    const size_t eq = line.find('=');
    return eq == 1 || eq == 2;
}

}  // namespace

std::recursive_timed_mutex& ListLock() {
    static auto* lock = new std::recursive_timed_mutex;
    return *lock;
}

void CUserListList::AddBuiltIns() {
    for (const char* n : {lt::kEveryone, lt::kNoOne, lt::kAdmins}) {
        CUserList list;
        list.name = n;
        list.type = ListType::Distribution;
        list.builtIn = true;
        lists_.push_back(list);
    }
}

bool CUserListList::AddList(const CUserList& list) {
    ListLockHolder lock(lt::kAddLockFailed);
    if (!lock.Held()) return false;
    lists_.push_back(list);
    return true;
}

bool CUserListList::RemoveList(std::string_view name) {
    CUserList* found = FindList(name);
    if (!found) {
        LogPrintf(-1, "%s", lt::kRemoveMissing);
        return false;
    }
    ListLockHolder lock(lt::kRemoveLockFailed);
    if (!lock.Held()) return false;
    const std::string stored = found->name;
    if (found->IsMailingList()) {
        const std::string dir = found->Directory();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::erase_if(lists_, [&](const CUserList& l) { return hk::SameText(l.name, stored); });
    for (CUserList& l : lists_) l.RemoveMemberEntries(stored);
    return true;
}

bool CUserListList::RenameList(std::string_view oldName, std::string_view newName) {
    if (oldName == newName) return true;
    CUserList* found = FindList(oldName);
    if (!found) return false;
    ListLockHolder lock(lt::kRenameLockFailed);
    if (!lock.Held()) return false;
    const std::string stored = found->name;
    if (!found->SetName(newName)) return false;
    for (CUserList& l : lists_) l.RenameMemberEntries(stored, newName);
    return true;
}

const CUserList* CUserListList::FindList(std::string_view name) const {
    for (const CUserList& l : lists_)
        if (hk::SameText(l.name, name)) return &l;
    return nullptr;
}

CUserList* CUserListList::FindList(std::string_view name) {
    for (CUserList& l : lists_)
        if (hk::SameText(l.name, name)) return &l;
    return nullptr;
}

std::string FormatUserListFile(const CUserListList& lists) {
    std::string out;
    for (const CUserList& l : lists.Lists()) {
        if (l.builtIn || !l.IsDistributionList()) continue;
        out += l.internetAccess ? "DR=" : "D=";
        out += Field(l.name, lt::kNameMax) + "\r\n";
        if (!l.comment.empty()) out += "#" + Field(l.comment, lt::kCommentMax) + "\r\n";
        for (const ListMember& m : l.StoredMembers()) out += ">" + Field(m.name) + "\r\n";
        out += "\r\n";
    }
    return out;
}

std::vector<CUserList> ParseUserListFile(std::string_view text, bool& oldMailing) {
    oldMailing = false;
    std::vector<CUserList> out;
    CUserList* current = nullptr;
    for (const std::string& full : hk::SplitLines(text)) {
        const std::string_view line = full;
        if (hk::Trim(line).empty()) continue;
        if (IsListHeader(line)) {
            CUserList list;
            list.type = line[0] == 'D' ? ListType::Distribution : ListType::Mailing;
            list.internetAccess = line[1] == 'R';
            list.name.assign(line.substr(line.find('=') + 1, lt::kNameMax));
            if (list.IsMailingList()) {
                oldMailing = true;
                list.headers.Add("Sender: %m");
                list.headers.Add("Reply-To: %l");
            }
            out.push_back(list);
            current = &out.back();
            continue;
        }
        if (!current) continue;
        if (line[0] == '#') {
            current->comment.assign(line.substr(1, lt::kCommentMax));
        } else if (line[0] == '!') {
            std::vector<std::string> parts;
            std::string_view rest = line.substr(1);
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                if (comma != 0) parts.emplace_back(rest.substr(0, comma));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (parts.size() > 0) current->moderator = parts[0].substr(0, lt::kFieldMax);
            if (parts.size() > 1) current->password = parts[1].substr(0, lt::kFieldMax);
            if (parts.size() > 2)
                current->Flags = static_cast<uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 16));
        } else {
            std::string_view member = line.substr(0, line.find(' '));
            if (!member.empty() && member[0] == '>') member.remove_prefix(1);
            if (!member.empty()) current->AddMember(member);
        }
    }
    return out;
}

std::string FormatListConfig(const CUserList& l) {
    std::string out;
    if (l.internetAccess) out += std::string(lt::kRemote) + "\r\n";
    out += lt::kNameKey + Field(l.name, lt::kNameMax) + "\r\n";
    out += lt::kModeratorKey + Field(l.moderator, lt::kFieldMax) + "\r\n";
    out += lt::kPasswordKey + Field(l.password, lt::kFieldMax) + "\r\n";
    out += hk::Format("%s%08x\r\n", lt::kFlagsKey, l.Flags);
    if (l.Flags & kListDigest) {
        out += hk::Format("%s%d\r\n", lt::kFrequencyKey, l.digestFrequency);
        out += hk::Format("%s%d\r\n", lt::kKeepKey, l.digestKeepLength);
    }
    if (!l.comment.empty()) out += lt::kCommentKey + Field(l.comment, lt::kCommentMax) + "\r\n";
    for (const ListMember& m : l.StoredMembers())
        out += (m.suspended ? lt::kSuspendedKey : lt::kMemberKey) + Field(m.name) + "\r\n";
    out += "\r\n";
    return out;
}

void ParseListConfig(std::string_view text, CUserList& l) {
    const auto value = [](std::string_view line, std::string_view key) {
        return std::string(line.substr(key.size()));
    };
    for (const std::string& full : hk::SplitLines(text)) {
        const std::string_view line = full;
        if (hk::SameText(line, lt::kRemote)) {
            l.internetAccess = true;
        } else if (hk::StartsText(line, lt::kNameKey)) {
            l.name = value(line, lt::kNameKey);
        } else if (hk::StartsText(line, lt::kModeratorKey)) {
            l.moderator = value(line, lt::kModeratorKey);
        } else if (hk::StartsText(line, lt::kPasswordKey)) {
            l.password = value(line, lt::kPasswordKey);
        } else if (hk::StartsText(line, lt::kFlagsKey)) {
            l.Flags = static_cast<uint32_t>(
                std::strtoul(value(line, lt::kFlagsKey).c_str(), nullptr, 16));
        } else if (hk::StartsText(line, lt::kCommentKey)) {
            l.comment = value(line, lt::kCommentKey);
        } else if (hk::StartsText(line, lt::kMemberKey)) {
            l.AddMember(value(line, lt::kMemberKey), false);
        } else if (hk::StartsText(line, lt::kSuspendedKey)) {
            l.AddMember(value(line, lt::kSuspendedKey), true);
        } else if (hk::StartsText(line, lt::kFrequencyKey)) {
            l.digestFrequency = Days(value(line, lt::kFrequencyKey));
        } else if (hk::StartsText(line, lt::kKeepKey)) {
            l.digestKeepLength = Days(value(line, lt::kKeepKey));
        }
    }
}

std::string FormatHeaderConfig(const CHeaderMods& mods) {
    std::string out;
    for (const CHeaderMods::Mod& m : mods.Mods())
        out += Field(m.field, lt::kHeaderNameMax) + ": " + Field(m.value, lt::kHeaderValueMax) +
               "\r\n";
    return out;
}

void ParseHeaderConfig(std::string_view text, CHeaderMods& mods) {
    for (const std::string& line : hk::SplitLines(text))
        if (!hk::Trim(line).empty()) mods.Add(line);
}

bool CUserListList::LoadLists() {
    lists_.clear();
    AddBuiltIns();
    bool refused = false;
    bool oldMailing = false;
    const std::string userList = UserListPath();
    std::string text;
    if (ReadWholeFile(userList, text)) {
        for (CUserList& l : ParseUserListFile(text, oldMailing)) {
            // A mailing list becomes a directory: its name must be one.
            if (l.name.empty() || (l.IsMailingList() && !IsValidListName(l.name))) {
                LogPrintf(0, lt::kRefusedName, l.name.c_str());
                refused = true;
            } else if (FindList(l.name)) {
                LogPrintf(0, lt::kDuplicateName, l.name.c_str());
                refused = true;
            } else {
                AddList(l);
            }
        }
    }
    const std::string mailList = ListsDirectory(false);
    for (const DirEntry& e : ListFiles(mailList, "*")) {
        if (!e.isDir) continue;
        CUserList l;
        l.name = e.name;
        if (!l.ReadListConfig(JoinPath(mailList, e.name))) continue;
        if (l.name.empty()) l.name = e.name;
        if (!IsValidListName(l.name)) {
            LogPrintf(0, lt::kRefusedName, l.name.c_str());
        } else if (FindList(l.name)) {
            LogPrintf(0, lt::kDuplicateName, l.name.c_str());
        } else {
            AddList(l);
        }
    }
    // What could not be loaded is kept before the file is written anew.
    if (refused && oldMailing) {
        LogPrintf(0, "%s", lt::kKeptBad);
        DurableWriteFile(JoinPath(QueueBaseDir(), lt::kUserListBad), text);
    }
    if (oldMailing) return SaveLists();
    return true;
}

bool CUserListList::SaveLists() const {
    if (HouseKeeperDir().empty() || ListsDirectory(true).empty()) return false;

    const std::string path = UserListPath();
    bool ok = true;
    uint32_t error = 0;
    // Mailing lists first: a list moved out of USERLIST.LST is in its
    // directory before it leaves the file.
    for (const CUserList& l : lists_) {
        if (l.builtIn || !l.IsMailingList()) continue;
        if (!l.WriteListConfig() && ok) {
            ok = false;
            error = GetLastError();
        }
    }
    if (!DurableWriteFile(path, FormatUserListFile(*this))) {
        if (ok) error = GetLastError();
        LogPrintf(-1, lt::kWriteFailed, path.c_str(), ErrorText(GetLastError()).c_str());
        ok = false;
    }
    if (!ok) SetLastError(error);
    return ok;
}

std::shared_ptr<const CUserListList> GetLists() { return Installed().Load(); }

void PublishLists(std::shared_ptr<const CUserListList> lists) {
    if (!lists) {
        auto fresh = std::make_shared<CUserListList>();
        fresh->AddBuiltIns();
        lists = std::move(fresh);
    }
    Installed().Store(std::move(lists));
}

bool LoadAndPublishLists() {
    auto lists = std::make_shared<CUserListList>();
    const bool ok = lists->LoadLists();
    PublishLists(std::move(lists));
    return ok;
}

bool ChangeLists(const std::function<bool(CUserListList&)>& change) {
    std::lock_guard<std::recursive_mutex> config(ConfigLock());
    if (!ListLock().try_lock_for(kListLockWait)) return false;
    std::lock_guard<std::recursive_timed_mutex> lock(ListLock(), std::adopt_lock);
    auto copy = std::make_shared<CUserListList>(*GetLists());
    if (!change(*copy) || !copy->SaveLists()) return false;
    PublishLists(std::move(copy));
    return true;
}

}  // namespace qelta
