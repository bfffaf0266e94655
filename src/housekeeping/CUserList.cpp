// CUserList - members, matching, type and name of one list, and the files
// of a mailing list's directory.
#include "housekeeping/CUserList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>

#include "core/ErrorText.h"
#include "core/Log.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressParser.h"
#include "router/QueueNames.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

namespace lt = list_text;
namespace fs = std::filesystem;

namespace {

constexpr int kMaxNesting = 10;

// Names that other systems give to devices in every directory.
bool IsDeviceName(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view d : kPlain)
        if (hk::SameText(stem, d)) return true;
    return stem.size() == 4 && (hk::StartsText(stem, "COM") || hk::StartsText(stem, "LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::string ExistingOrNew(const std::string& dir, const char* name) {
    const std::string found = FindFileNoCase(dir, name);
    return JoinPath(dir, found.empty() ? std::string(name) : found);
}

// A whole file written under its temporary name and renamed over the old
// one: there is never a moment without one of them.
bool ReplaceFile(const std::string& dir, const char* name, const char* temp,
                 const std::string& data) {
    const std::string target = ExistingOrNew(dir, name);
    const std::string tempPath = JoinPath(dir, temp);
    bool ok = false;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == data.size() && FsyncFile(fd);
        if (!ok && errno == 0) errno = EIO;
        if (!ok) SetLastErrorFromErrno();
        ::close(fd);
    } else {
        SetLastErrorFromErrno();
    }
    if (ok) ok = DurableRename(tempPath, target);
    if (!ok) {
        const uint32_t error = GetLastError();
        LogPrintf(-1, lt::kWriteFailed, target.c_str(), ErrorText(error).c_str());
        ::unlink(tempPath.c_str());
        SetLastError(error);
    }
    return ok;
}

// The .CFG file of a list directory, restoring a complete .TMP left by a
// write that did not finish; "" when neither is there.
std::string ConfigFile(const std::string& dir, const char* name, const char* temp,
                       const char* restoreLog, bool (*complete)(std::string_view)) {
    const std::string cfg = FindFileNoCase(dir, name);
    const std::string tmp = FindFileNoCase(dir, temp);
    if (!cfg.empty()) {
        if (!tmp.empty()) ::unlink(JoinPath(dir, tmp).c_str());
        return JoinPath(dir, cfg);
    }
    if (tmp.empty()) return std::string();
    const std::string tmpPath = JoinPath(dir, tmp);
    std::string data;
    if (!ReadWholeFile(tmpPath, data) || !complete(data)) {
        LogPrintf(0, lt::kIncompleteTemp, tmpPath.c_str());
        return std::string();
    }
    LogPrintf(3, restoreLog, dir.c_str());
    const std::string cfgPath = JoinPath(dir, name);
    if (!DurableRename(tmpPath, cfgPath)) return tmpPath;
    return cfgPath;
}

bool ListConfigComplete(std::string_view data) {
    return (data.size() >= 2 && data.substr(data.size() - 2) == "\n\n") ||
           (data.size() >= 4 && data.substr(data.size() - 4) == "\r\n\r\n");
}

bool HeaderConfigComplete(std::string_view data) { return data.empty() || data.back() == '\n'; }

}  // namespace

bool MakeMarkedDirectory(const std::string& dir) {
    if (!MakeDirectories(dir)) return false;
    const std::string marker = JoinPath(dir, kMailboxMarkerName);
    return ::access(marker.c_str(), F_OK) == 0 || DurableWriteFile(marker, "");
}

std::string ListsDirectory(bool create) {
    const std::string base = QueueBaseDir();
    std::string keeper = FindFileNoCase(base, kHouseKeeperDir);
    keeper = JoinPath(base, keeper.empty() ? std::string(kHouseKeeperDir) : keeper);
    const std::string dir = ExistingOrNew(keeper, lt::kMailListDir);
    if (create && !MakeMarkedDirectory(dir)) return std::string();
    return dir;
}

bool IsValidListName(std::string_view name) {
    return IsValidStoreName(name, kListNameMax) && !IsDeviceName(name) &&
           name.find(' ') == std::string_view::npos;
}

namespace {

// A bare name is one of ours, as it is for the router.
bool OursByLocalPart(std::string_view a) {
    return a.find('@') == std::string_view::npos || IsOwnDomainAddress(a);
}

}  // namespace

bool MemberMatches(std::string_view member, std::string_view address) {
    if (hk::SameText(member, address)) return true;
    if (!OursByLocalPart(address) || !OursByLocalPart(member)) return false;
    return hk::SameText(member.substr(0, member.find('@')), address.substr(0, address.find('@')));
}

CUserList::CUserList() { headers.m_pUserList = this; }

CUserList::CUserList(const CUserList& other)
    : name(other.name),
      comment(other.comment),
      moderator(other.moderator),
      password(other.password),
      type(other.type),
      builtIn(other.builtIn),
      internetAccess(other.internetAccess),
      Flags(other.Flags),
      digestFrequency(other.digestFrequency),
      digestKeepLength(other.digestKeepLength),
      headers(other.headers),
      members_(other.members_) {
    headers.m_pUserList = this;
}

CUserList& CUserList::operator=(const CUserList& other) {
    if (this == &other) return *this;
    name = other.name;
    comment = other.comment;
    moderator = other.moderator;
    password = other.password;
    type = other.type;
    builtIn = other.builtIn;
    internetAccess = other.internetAccess;
    Flags = other.Flags;
    digestFrequency = other.digestFrequency;
    digestKeepLength = other.digestKeepLength;
    headers = other.headers;
    headers.m_pUserList = this;
    members_ = other.members_;
    return *this;
}

std::vector<ListMember> CUserList::GetMembers() const {
    if (!builtIn) return members_;
    std::vector<ListMember> out;
    if (hk::SameText(name, lt::kNoOne)) return out;
    const bool everyone = hk::SameText(name, lt::kEveryone);
    auto users = GetUsers();
    for (const UserRecord& u : users->Records()) {
        if (everyone ? (u.Options & kUserNotInEveryone) == 0 : u.Administrator)
            out.push_back(ListMember{u.UserId, false});
    }
    return out;
}

void CUserList::AddMember(std::string_view address, bool suspended) {
    members_.push_back(ListMember{std::string(address), suspended});
}

bool CUserList::RemoveMember(std::string_view address) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (MemberMatches(it->name, address)) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

const ListMember* CUserList::FindMember(std::string_view address) const {
    for (const ListMember& m : members_)
        if (MemberMatches(m.name, address)) return &m;
    return nullptr;
}

bool CUserList::SetSuspended(std::string_view address, bool suspended) {
    for (ListMember& m : members_) {
        if (MemberMatches(m.name, address)) {
            m.suspended = suspended;
            return true;
        }
    }
    return false;
}

bool CUserList::IsMember(std::string_view address, const CUserListList& all) const {
    return IsMemberAt(address, all, 0);
}

bool CUserList::IsMemberAt(std::string_view address, const CUserListList& all, int depth) const {
    const std::vector<ListMember> members = GetMembers();
    for (const ListMember& m : members)
        if (MemberMatches(m.name, address)) return true;
    if (depth + 1 >= kMaxNesting) return false;
    for (const ListMember& m : members) {
        const CUserList* nested = all.FindList(m.name);
        if (nested && nested->IsMemberAt(address, all, depth + 1)) return true;
    }
    return false;
}

void CUserList::RenameMemberEntries(std::string_view list, std::string_view newName) {
    for (ListMember& m : members_)
        if (hk::SameText(m.name, list)) m.name.assign(newName);
}

void CUserList::RemoveMemberEntries(std::string_view list) {
    std::erase_if(members_, [&](const ListMember& m) { return hk::SameText(m.name, list); });
}

void CUserList::SetType(ListType newType) {
    if (newType == ListType::Distribution && type == ListType::Mailing) {
        LogPrintf(2, lt::kRemovingInfo, name.c_str());
        const std::string dir = Directory();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        headers.Clear();
    } else if (newType == ListType::Mailing && type != ListType::Mailing && headers.Empty()) {
        for (const char* m : {"Sender: %m", "Reply-To: %l", "Return-Receipt-To:", "Received:"})
            headers.Add(m);
    }
    if (newType == ListType::Distribution) headers.Clear();
    type = newType;
}

bool CUserList::SetName(std::string_view newName) {
    if (newName == name) return true;
    if (type == ListType::Mailing) {
        const std::string from = Directory();
        struct stat st {};
        if (!from.empty() && ::stat(from.c_str(), &st) == 0) {
            const std::string to = JoinPath(DirName(from), newName);
            // A name differing only in case is the same directory elsewhere.
            if (::stat(to.c_str(), &st) == 0 && !hk::SameText(newName, name)) {
                SetLastError(kErrorAlreadyExists);
                return false;
            }
            if (!DurableRename(from, to)) return false;
        }
    }
    name.assign(newName);
    return true;
}

bool CUserList::IsDigestList() const {
    const std::string_view suffix = lt::kDigestSuffix;
    return name.size() > suffix.size() &&
           std::string_view(name).substr(name.size() - suffix.size()) == suffix;
}

std::string CUserList::MainName() const {
    const size_t n = std::string_view(lt::kDigestSuffix).size();
    if (IsDigestList() || (name.size() > n && hk::SameText(name.substr(name.size() - n), lt::kDigestSuffix)))
        return name.substr(0, name.size() - n);
    return name;
}

std::string CUserList::OwnerName() const { return hk::Format(lt::kOwnerFormat, name.c_str()); }

std::string CUserList::Address() const {
    return hk::Format(lt::kListAddress, name.c_str(), hk::ServerHostName().c_str());
}

std::string CUserList::Directory() const {
    if (!IsValidListName(name)) return std::string();
    return ExistingOrNew(ListsDirectory(false), name.c_str());
}

bool CUserList::WriteListConfig() const {
    if (!IsValidListName(name)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    const std::string dir = ListsDirectory(true).empty() ? std::string() : Directory();
    if (dir.empty() || !MakeMarkedDirectory(dir)) return false;
    LogPrintf(3, lt::kWriting, dir.c_str());
    if (!ReplaceFile(dir, lt::kListConfig, lt::kListConfigTemp, FormatListConfig(*this)))
        return false;
    LogPrintf(3, lt::kWritingHeaders, dir.c_str());
    return ReplaceFile(dir, lt::kHeaderConfig, lt::kHeaderConfigTemp, FormatHeaderConfig(headers));
}

bool CUserList::ReadListConfig(const std::string& directory) {
    const std::string cfg = ConfigFile(directory, lt::kListConfig, lt::kListConfigTemp,
                                       lt::kRestoringConfig, ListConfigComplete);
    std::string data;
    if (cfg.empty() || !ReadWholeFile(cfg, data)) return false;
    LogPrintf(3, lt::kReading, directory.c_str());
    type = ListType::Mailing;
    ParseListConfig(data, *this);
    const std::string hdr = ConfigFile(directory, lt::kHeaderConfig, lt::kHeaderConfigTemp,
                                       lt::kRestoringHeaders, HeaderConfigComplete);
    headers.Clear();
    std::string headerData;
    if (!hdr.empty() && ReadWholeFile(hdr, headerData)) {
        LogPrintf(3, lt::kReadingHeaders, directory.c_str());
        ParseHeaderConfig(headerData, headers);
    } else {
        headers.Add("Sender: %m");
        headers.Add("Reply-To: %l");
    }
    return true;
}

}  // namespace qelta
