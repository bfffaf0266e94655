// MailboxMapping - MAILBOX.MAP record layouts, the ordered list and its
// published snapshot.
#include "store/MailboxMapping.h"

#include <atomic>

#include "core/Published.h"
#include "store/RecordFields.h"
#include "store/StoreNames.h"

namespace qelta {

namespace {

// Converts fixed-size mapping records to and from address and mailbox texts, with one table giving
// the field positions of each version, and holds the list that the rest of the program reads.
// Edits work on a MappingList the caller owns; readers see them only when PublishMappings swaps in
// a new list.
struct MappingLayout {
    uint32_t version;
    uint16_t size;
    FieldSpan address, mailbox;
};

// Spans are offset, then length, and fill the record without gaps: in version 2 the mailbox starts
// at 129, and 129 + 17 = 146.
constexpr MappingLayout kLayouts[] = {
    {1, 66, {0, 33}, {33, 33}},
    {2, 146, {0, 129}, {129, 17}},
    {3, 162, {0, 129}, {129, 33}},
};

Published<MappingList>& PublishedList() {
    static Published<MappingList> list(std::make_shared<const MappingList>());
    return list;
}

}  // namespace

size_t MappingRecordSize(uint32_t version) {
    const MappingLayout* l = FindLayout(kLayouts, version);
    return l ? l->size : 0;
}

bool DecodeMappingRecord(uint32_t version, const uint8_t* data, size_t size, MailboxMapping& out) {
    const MappingLayout* l = FindLayout(kLayouts, version);
    if (!l || size != l->size) return false;
    out.Address = ReadTextField(data, l->address);
    out.Mailbox = ReadTextField(data, l->mailbox);
    return true;
}

std::vector<uint8_t> EncodeMappingRecord(const MailboxMapping& m) {
    // kLayouts must keep a row for kMappingFileVersion, because the lookup result is dereferenced
    // directly.
    const MappingLayout& l = *FindLayout(kLayouts, kMappingFileVersion);
    std::vector<uint8_t> out(l.size, 0);
    WriteTextField(out.data(), l.address, m.Address);
    WriteTextField(out.data(), l.mailbox, m.Mailbox);
    return out;
}

bool MappingList::AddMapping(const MailboxMapping& m) {
    if (m.Address.empty() || m.Address.size() > kMappingAddressMax) return false;
    if (!IsValidMappingTarget(m.Mailbox)) return false;
    records_.push_back(m);
    return true;
}

bool MappingList::RemoveMapping(size_t index) {
    if (index >= records_.size()) return false;
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool MappingList::MoveMapping(size_t from, size_t to) {
    if (from >= records_.size() || to >= records_.size()) return false;
    MailboxMapping m = std::move(records_[from]);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(from));
    // The erase has already shifted later entries down, so `to` is the final index: moving 0 to 2
    // in A B C D leaves B C D, then gives B C A D.
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(to), std::move(m));
    return true;
}

std::shared_ptr<const MappingList> GetMappings() { return PublishedList().Load(); }

void PublishMappings(std::shared_ptr<const MappingList> list) {
    if (!list) list = std::make_shared<const MappingList>();
    PublishedList().Store(std::move(list));
}

}  // namespace qelta
