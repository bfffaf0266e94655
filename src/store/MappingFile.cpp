// MappingFile - MAILBOX.MAP load and save.
#include "store/MappingFile.h"

#include <mutex>

#include "core/Locks.h"
#include "core/Settings.h"
#include "store/StoreNames.h"
#include "store/StoreTexts.h"

namespace qelta {

// Moves the mapping list between disk and memory by giving the shared record-file routines a
// decoder, encoded records and message texts. Loading parses into a local list and then publishes
// it; changing copies the published list, edits and saves the copy, and publishes that.
MappingFileContents ReadMappingFile(int fd) {
    MappingFileContents out;
    // Only the base part is assigned, after the callback has filled out.mappings, so the report
    // does not overwrite the list.
    static_cast<RecordFileReport&>(out) = ReadRecordFile(
        fd, &MappingRecordSize, [&out](uint32_t version, const std::vector<uint8_t>& image) {
            MailboxMapping m;
            return DecodeMappingRecord(version, image.data(), image.size(), m) &&
                   out.mappings.AddMapping(m);
        });
    return out;
}

bool LoadMappings() {
    static constexpr RecordLoadTexts kTexts{
        store_text::kBadMappingVersion,    store_text::kErrorReadingMappings,
        store_text::kMappingRecordSkipped, kMappingBadName,
        store_text::kMappingFileKept,      store_text::kMappingFileNotKept};
    MappingFileContents contents;
    const RecordLoadResult loaded = LoadRecordFile(
        GetSettings()->BasePath, kMappingFileName,
        [&contents](int fd) -> const RecordFileReport& { return contents = ReadMappingFile(fd); },
        kTexts);
    // Done whether or not the file was wholly usable, so the records that were accepted take
    // effect.
    PublishMappings(std::make_shared<const MappingList>(std::move(contents.mappings)));
    return loaded.usable;
}

bool SaveMappings(const MappingList& list) {
    const std::string dir = GetSettings()->BasePath;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(list.Size());
    for (const auto& m : list.Records()) records.push_back(EncodeMappingRecord(m));
    const RecordFileTexts texts{store_text::kErrorCreatingMappings,
                                store_text::kErrorWritingMappings,
                                store_text::kMoveMappingsFailed};
    return SaveRecordFile(dir, kMappingFileName, kMappingTempName, kMappingFileVersion, records, texts);
}

bool ChangeMappings(const std::function<bool(MappingList&)>& change) {
    // Held from the copy to the publish; otherwise two changes could start from the same list and
    // the later one would drop the earlier.
    std::lock_guard<std::recursive_mutex> lock(ConfigLock());
    auto copy = std::make_shared<MappingList>(*GetMappings());
    if (!change(*copy) || !SaveMappings(*copy)) return false;
    PublishMappings(std::move(copy));
    return true;
}

}  // namespace qelta
