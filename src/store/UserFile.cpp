// UserFile - USER.LST load and save.
#include "store/UserFile.h"

#include <fcntl.h>

#include <mutex>

#include "core/Locks.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/StoreNames.h"
#include "store/StoreTexts.h"

namespace qelta {

namespace {

// Ties the published user list to its file on disk. Loading fills a private list, falls back to a
// default administrator if that is empty, and then publishes it. Changes are made to a copy that
// is saved before it is published, so readers see no half-made edit and no change that failed to
// save.
std::string BaseDir() { return GetSettings()->BasePath; }

}  // namespace

UserFileContents ReadUserFile(int fd) {
    UserFileContents out;
    // Assigns only the report part of out; the users were added through the captured reference
    // while the call ran, and must not be overwritten.
    static_cast<RecordFileReport&>(out) =
        ReadRecordFile(fd, &UserRecordSize, [&out](uint32_t version, const std::vector<uint8_t>& image) {
            UserRecord rec;
            // Only a decoded record reaches AddUser. False from either one makes ReadRecordFile
            // note the record's position as skipped.
            return DecodeUserRecord(version, image.data(), image.size(), rec) &&
                   out.users.AddUser(rec);
        });
    return out;
}

UserList DefaultUserList() {
    UserRecord admin;
    admin.UserId = kDefaultAdminId;
    // Cut to the 16 bytes allowed for a password; a longer setting works only by its first 16.
    admin.Password = GetSettings()->InitialAdminPassword.substr(0, kPasswordMax);
    admin.Administrator = true;
    UserList list;
    list.AddUser(admin);
    return list;
}

bool LoadUsers() {
    static constexpr RecordLoadTexts kTexts{
        store_text::kBadUserVersion,     store_text::kErrorReadingUsers,
        store_text::kUserRecordSkipped,  kUserBadName,
        store_text::kUserFileKept,       store_text::kUserFileNotKept};
    UserFileContents contents;
    const RecordLoadResult loaded = LoadRecordFile(
        BaseDir(), kUserFileName,
        [&contents](int fd) -> const RecordFileReport& { return contents = ReadUserFile(fd); },
        kTexts);

    auto list = std::make_shared<UserList>(std::move(contents.users));
    bool ok = loaded.usable;
    if (list->Empty()) {
        *list = DefaultUserList();
        // Only a server with no file at all gets the default written, so a
        // damaged file stays as it is for someone to look at.
        if (loaded.status == RecordFileStatus::Missing) ok = SaveUsers(*list);
    }
    // Published even when ok is false, so the server runs with the users that could be read or
    // with the default one.
    PublishUsers(std::move(list));
    return ok;
}

bool SaveUsers(const UserList& list) {
    const std::string dir = BaseDir();
    std::vector<std::vector<uint8_t>> records;
    records.reserve(list.Size());
    // List order becomes file order, which also decides the key each record is scrambled with.
    for (const auto& rec : list.Records()) records.push_back(EncodeUserRecord(rec));
    const RecordFileTexts texts{store_text::kErrorCreatingUsers, store_text::kErrorWritingUsers,
                                store_text::kMoveUsersFailed};
    return SaveRecordFile(dir, kUserFileName, kUserTempName, kUserFileVersion, records, texts);
}

bool ChangeUsers(const std::function<bool(UserList&)>& change) {
    // Held from the copy to the publish. Otherwise two changes could start from the same list and
    // the later one would undo the earlier.
    std::lock_guard<std::recursive_mutex> lock(ConfigLock());
    auto copy = std::make_shared<UserList>(*GetUsers());
    // A refused change is not written, and a failed save leaves the published list as it was.
    if (!change(*copy) || !SaveUsers(*copy)) return false;
    PublishUsers(std::move(copy));
    return true;
}

bool BackupUserFile() {
    const std::string dir = BaseDir();
    UniqueFd fd(::open(RecordFilePath(dir, kUserFileName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string data;
    // Stops before writing, so a partial read does not replace an earlier backup.
    if (!ReadWholeFile(fd.Get(), data)) return false;
    return DurableWriteFile(JoinPath(dir, kUserBackupName), data, 0600);
}

}  // namespace qelta
