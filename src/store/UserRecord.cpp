// UserRecord - the six USER.LST record layouts, table-driven.
#include "store/UserRecord.h"

#include "store/RecordFields.h"

namespace qelta {

namespace {

struct UserLayout {
    uint32_t version;
    uint16_t size;
    FieldSpan userId, password, administrator, assistant, sendOnly, options, replyAddress,
        group, forwardTo, maxOutgoing;
    // Version 1 also stored the waiting count at 40..43; it is run-time only
    // now and is recounted from the mailbox, so it is not read.
};

constexpr UserLayout kLayouts[] = {
    {1, 44, {0, 17}, {17, 17}, {36, 4}, {}, {}, {}, {}, {}, {}, {}},
    {2, 118, {0, 17}, {17, 17}, {34, 1}, {35, 81}, {116, 1}, {117, 1}, {}, {}, {}, {}},
    {3, 215, {0, 33}, {33, 17}, {50, 1}, {51, 81}, {132, 1}, {133, 1}, {134, 81}, {}, {}, {}},
    {4, 232, {0, 33}, {33, 17}, {50, 1}, {51, 81}, {132, 1}, {133, 1}, {134, 81}, {215, 17}, {}, {}},
    {5, 313, {0, 33}, {33, 17}, {50, 1}, {51, 81}, {132, 1}, {133, 1}, {134, 81}, {215, 17},
     {232, 81}, {}},
    {6, 315, {0, 33}, {33, 17}, {50, 1}, {51, 81}, {132, 1}, {133, 1}, {134, 81}, {215, 17},
     {232, 81}, {313, 2}},
};

}  // namespace

size_t UserRecordSize(uint32_t version) {
    const UserLayout* l = FindLayout(kLayouts, version);
    return l ? l->size : 0;
}

bool DecodeUserRecord(uint32_t version, const uint8_t* data, size_t size, UserRecord& out) {
    const UserLayout* l = FindLayout(kLayouts, version);
    if (!l || size != l->size) return false;
    out = UserRecord{};
    out.UserId = ReadTextField(data, l->userId);
    out.Password = ReadTextField(data, l->password);
    out.Administrator = ReadNumberField(data, l->administrator) != 0;
    out.Assistant = ReadTextField(data, l->assistant);
    out.SendOnlyToAssistant = l->sendOnly.width && ReadNumberField(data, l->sendOnly) != 0;
    out.Options = static_cast<uint8_t>(l->options.width ? ReadNumberField(data, l->options) : 0);
    out.ReplyAddress = ReadTextField(data, l->replyAddress);
    out.Group = ReadTextField(data, l->group);
    out.ForwardTo = ReadTextField(data, l->forwardTo);
    out.MaxOutgoingSize =
        static_cast<uint16_t>(l->maxOutgoing.width ? ReadNumberField(data, l->maxOutgoing) : 0);
    return true;
}

std::vector<uint8_t> EncodeUserRecord(const UserRecord& rec) {
    const UserLayout& l = *FindLayout(kLayouts, kUserFileVersion);
    std::vector<uint8_t> out(l.size, 0);
    uint8_t* p = out.data();
    WriteTextField(p, l.userId, rec.UserId);
    WriteTextField(p, l.password, rec.Password);
    WriteNumberField(p, l.administrator, rec.Administrator ? 1 : 0);
    WriteTextField(p, l.assistant, rec.Assistant);
    WriteNumberField(p, l.sendOnly, rec.SendOnlyToAssistant ? 1 : 0);
    WriteNumberField(p, l.options, rec.Options);
    WriteTextField(p, l.replyAddress, rec.ReplyAddress);
    WriteTextField(p, l.group, rec.Group);
    WriteTextField(p, l.forwardTo, rec.ForwardTo);
    WriteNumberField(p, l.maxOutgoing, rec.MaxOutgoingSize);
    return out;
}

}  // namespace qelta
