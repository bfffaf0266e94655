// UserFile - USER.LST load and save.
#include "store/UserFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Scramble.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "store/StoreBox.h"
#include "store/StoreNames.h"
#include "store/StoreTexts.h"

namespace qelta {

namespace {

std::string BaseDir() { return GetSettings()->BasePath; }

// The spelling USER.LST already has on disk, so a file copied from a
// case-insensitive system is read and replaced rather than shadowed.
std::string ExistingName(const std::string& dir, const char* name) {
    std::string found = FindFileNoCase(dir, name);
    return found.empty() ? std::string(name) : found;
}

}  // namespace

UserFileContents ReadUserFile(int fd) {
    UserFileContents out;
    RecordFileContents frame = ReadRecordFile(fd, &UserRecordSize);
    out.status = frame.status;
    out.version = frame.version;
    out.error = frame.error;
    for (size_t k = 0; k < frame.records.size(); ++k) {
        UserRecord rec;
        const auto& image = frame.records[k];
        if (!DecodeUserRecord(frame.version, image.data(), image.size(), rec) ||
            !out.users.AddUser(rec)) {
            out.skipped.push_back(static_cast<uint32_t>(k));
        }
    }
    return out;
}

std::string InitialAdminPassword() {
    RegistryTree tree;
    std::string scrambled;
    if (ProfileRegistry().Load(tree) &&
        tree.GetString(RegistryRootKey() + "\\Admin", kInitialAdminPasswordValue, scrambled)) {
        std::string clear = UnscramblePassword(scrambled, kLoginPasswordKey);
        if (!clear.empty()) return clear.substr(0, kPasswordMax);
    }
    return kInitialAdminPasswordDefault;
}

UserList DefaultUserList() {
    UserRecord admin;
    admin.UserId = kDefaultAdminId;
    admin.Password = InitialAdminPassword();
    admin.Administrator = true;
    UserList list;
    list.AddUser(admin);
    return list;
}

bool LoadUsers() {
    const std::string dir = BaseDir();
    const std::string path = JoinPath(dir, ExistingName(dir, kUserFileName));
    UserFileContents contents;
    bool usable = true;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            // Present but unreadable: it must not be taken for "no users".
            contents.status = RecordFileStatus::ReadError;
            contents.error = SetLastErrorFromErrno();
        }
    } else {
        contents = ReadUserFile(fd.Get());
    }

    switch (contents.status) {
        case RecordFileStatus::Missing:
        case RecordFileStatus::Read:
            break;
        case RecordFileStatus::Short:
            usable = false;
            break;
        case RecordFileStatus::BadVersion:
            StoreErrorBox(store_text::kBadUserVersion, static_cast<int32_t>(contents.version));
            usable = false;
            break;
        case RecordFileStatus::ReadError:
            StoreErrorBox(store_text::kErrorReadingUsers, ErrorText(contents.error).c_str());
            usable = false;
            break;
    }
    for (uint32_t k : contents.skipped) LogPrintf(-1, store_text::kUserRecordSkipped, k);
    if (!contents.skipped.empty()) usable = false;
    if (!usable && fd.Valid()) {
        KeepFileAside(fd.Get(), dir, kUserBadName, store_text::kUserFileKept,
                      store_text::kUserFileNotKept);
    }
    fd.Close();

    auto list = std::make_shared<UserList>(std::move(contents.users));
    bool ok = usable;
    if (list->Empty()) {
        *list = DefaultUserList();
        // Only a server with no file at all gets the default written, so a
        // damaged file stays as it is for someone to look at.
        if (contents.status == RecordFileStatus::Missing) ok = SaveUsers(*list);
    }
    PublishUsers(std::move(list));
    return ok;
}

bool SaveUsers(const UserList& list) {
    const std::string dir = BaseDir();
    std::vector<std::vector<uint8_t>> records;
    records.reserve(list.Size());
    for (const auto& rec : list.Records()) records.push_back(EncodeUserRecord(rec));
    const std::string name = ExistingName(dir, kUserFileName);
    const RecordFileTexts texts{store_text::kErrorCreatingUsers, store_text::kErrorWritingUsers,
                                store_text::kMoveUsersFailed};
    return SaveRecordFile(dir, name.c_str(), kUserTempName, kUserFileVersion, records, texts);
}

bool ChangeUsers(const std::function<bool(UserList&)>& change) {
    std::lock_guard<std::recursive_mutex> lock(ConfigLock());
    auto copy = std::make_shared<UserList>(*GetUsers());
    if (!change(*copy) || !SaveUsers(*copy)) return false;
    PublishUsers(std::move(copy));
    return true;
}

bool BackupUserFile() {
    const std::string dir = BaseDir();
    const std::string path = JoinPath(dir, ExistingName(dir, kUserFileName));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string data;
    if (!ReadWholeFile(fd.Get(), data)) return false;
    return DurableWriteFile(JoinPath(dir, kUserBackupName), data, 0600);
}

}  // namespace qelta
