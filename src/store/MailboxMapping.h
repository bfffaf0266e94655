// MailboxMapping - an address or name mapped to a mailbox, and the record
// layouts of MAILBOX.MAP.
//
// Three layouts exist; all are read, version 3 (162 bytes) is written. The
// list keeps its order: the router walks it in order and every display shows
// it so. Targets are user or list names, or "*REMOTE".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

inline constexpr size_t kMappingAddressMax = 128;
inline constexpr size_t kMappingMailboxMax = 32;
inline constexpr uint32_t kMappingFileVersion = 3;

struct MailboxMapping {
    std::string Address;   // at most 128
    std::string Mailbox;   // at most 32, or "*REMOTE"

    bool operator==(const MailboxMapping&) const = default;
};

// Bytes of one record in a file of this version; 0 for an unknown version.
size_t MappingRecordSize(uint32_t version);
bool DecodeMappingRecord(uint32_t version, const uint8_t* data, size_t size, MailboxMapping& out);
// The version-3 image; texts longer than their field are cut.
std::vector<uint8_t> EncodeMappingRecord(const MailboxMapping& m);

// The ordered mappings. Changes are made on a copy of the published list
// (under ConfigLock), which is then saved and published.
class MappingList {
public:
    const std::vector<MailboxMapping>& Records() const { return records_; }
    size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }

    // Appends; false (nothing added) when the target is not a valid mailbox
    // name or "*REMOTE", or the address is empty or too long.
    bool AddMapping(const MailboxMapping& m);
    // Removes the entry at index, keeping the order of the others.
    bool RemoveMapping(size_t index);
    // Moves the entry at `from` so that it ends up at index `to`.
    bool MoveMapping(size_t from, size_t to);
    void Clear() { records_.clear(); }

private:
    std::vector<MailboxMapping> records_;
};

// The published list: never null (an empty list until LoadMappings).
std::shared_ptr<const MappingList> GetMappings();
void PublishMappings(std::shared_ptr<const MappingList> list);

}  // namespace qelta
