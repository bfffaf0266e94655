// MappingFile - MAILBOX.MAP load and save.
#include "store/MappingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/StoreBox.h"
#include "store/StoreNames.h"
#include "store/StoreTexts.h"

namespace qelta {

namespace {

std::string ExistingName(const std::string& dir, const char* name) {
    std::string found = FindFileNoCase(dir, name);
    return found.empty() ? std::string(name) : found;
}

}  // namespace

MappingFileContents ReadMappingFile(int fd) {
    MappingFileContents out;
    RecordFileContents frame = ReadRecordFile(fd, &MappingRecordSize);
    out.status = frame.status;
    out.version = frame.version;
    out.error = frame.error;
    for (size_t k = 0; k < frame.records.size(); ++k) {
        MailboxMapping m;
        const auto& image = frame.records[k];
        if (!DecodeMappingRecord(frame.version, image.data(), image.size(), m) ||
            !out.mappings.AddMapping(m)) {
            out.skipped.push_back(static_cast<uint32_t>(k));
        }
    }
    return out;
}

bool LoadMappings() {
    const std::string dir = GetSettings()->BasePath;
    const std::string path = JoinPath(dir, ExistingName(dir, kMappingFileName));
    MappingFileContents contents;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            contents.status = RecordFileStatus::ReadError;
            contents.error = SetLastErrorFromErrno();
        }
    } else {
        contents = ReadMappingFile(fd.Get());
    }

    bool usable = contents.skipped.empty();
    switch (contents.status) {
        case RecordFileStatus::Missing:
        case RecordFileStatus::Read:
            break;
        case RecordFileStatus::Short:
            usable = false;
            break;
        case RecordFileStatus::BadVersion:
            StoreErrorBox(store_text::kBadMappingVersion, static_cast<int32_t>(contents.version));
            usable = false;
            break;
        case RecordFileStatus::ReadError:
            StoreErrorBox(store_text::kErrorReadingMappings, ErrorText(contents.error).c_str());
            usable = false;
            break;
    }
    for (uint32_t k : contents.skipped) LogPrintf(-1, store_text::kMappingRecordSkipped, k);
    if (!usable && fd.Valid()) {
        KeepFileAside(fd.Get(), dir, kMappingBadName, store_text::kMappingFileKept,
                      store_text::kMappingFileNotKept);
    }
    PublishMappings(std::make_shared<const MappingList>(std::move(contents.mappings)));
    return usable;
}

bool SaveMappings(const MappingList& list) {
    const std::string dir = GetSettings()->BasePath;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(list.Size());
    for (const auto& m : list.Records()) records.push_back(EncodeMappingRecord(m));
    const std::string name = ExistingName(dir, kMappingFileName);
    const RecordFileTexts texts{store_text::kErrorCreatingMappings,
                                store_text::kErrorWritingMappings,
                                store_text::kMoveMappingsFailed};
    return SaveRecordFile(dir, name.c_str(), kMappingTempName, kMappingFileVersion, records, texts);
}

bool ChangeMappings(const std::function<bool(MappingList&)>& change) {
    std::lock_guard<std::recursive_mutex> lock(ConfigLock());
    auto copy = std::make_shared<MappingList>(*GetMappings());
    if (!change(*copy) || !SaveMappings(*copy)) return false;
    PublishMappings(std::move(copy));
    return true;
}

}  // namespace qelta
