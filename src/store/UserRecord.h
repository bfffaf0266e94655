// UserRecord - one local user and the record layouts of USER.LST.
//
// Six layouts exist, one per file version; all are read and only the newest
// (version 6, 315 bytes) is written. Records are plain byte images here; the
// scramble is applied by the file reader and writer. Run-time fields (waiting
// count, mailbox path, failed logons) are not part of the record: they live
// in the user state table (UserState.h) so that the published list can stay
// immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

// Option bits: a set bit means what the name says.
inline constexpr uint8_t kUserNotInEveryone = 0x01;
inline constexpr uint8_t kUserNoInternetMail = 0x02;
inline constexpr uint8_t kUserAutoResponderDiscards = 0x04;
inline constexpr uint8_t kUserAutoResponderEveryMessage = 0x08;
inline constexpr uint8_t kUserMonitorMessages = 0x10;
inline constexpr uint8_t kUserUseForwarding = 0x20;

// Text limits (characters; each field holds one more byte for the NUL).
inline constexpr size_t kAssistantMax = 80;
inline constexpr size_t kReplyAddressMax = 80;
inline constexpr size_t kGroupMax = 16;
inline constexpr size_t kForwardToMax = 80;

struct UserRecord {
    std::string UserId;          // at most 32; unique without case
    std::string Password;        // at most 16; compared exactly
    bool Administrator = false;
    std::string Assistant;       // at most 80
    bool SendOnlyToAssistant = false;
    uint8_t Options = 0;         // kUser* bits
    std::string ReplyAddress;    // at most 80
    std::string Group;           // at most 16
    std::string ForwardTo;       // at most 80
    uint16_t MaxOutgoingSize = 0;  // KB, 0 = no limit

    bool operator==(const UserRecord&) const = default;
};

inline constexpr uint32_t kUserFileVersion = 6;

// Bytes of one record in a file of this version; 0 for an unknown version.
size_t UserRecordSize(uint32_t version);

// Converts one record image of `version` (exactly UserRecordSize bytes).
// Fields the layout lacks are left empty or 0. False for an unknown version
// or a wrong size.
bool DecodeUserRecord(uint32_t version, const uint8_t* data, size_t size, UserRecord& out);

// The version-6 image; texts longer than their field are cut.
std::vector<uint8_t> EncodeUserRecord(const UserRecord& rec);

}  // namespace qelta
