// StoreNames - the name rule for user ids and mapping targets.
#include "store/StoreNames.h"

#include <array>

namespace qelta {

namespace {

constexpr std::array<std::string_view, 4> kReservedDirs = {"OutQueue", "HouseKeeper",
                                                           "Summaries", "MailList"};

}  // namespace

bool IsValidStoreName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength || name.front() == '.') return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 are letters of the administrator's code page.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    for (std::string_view dir : kReservedDirs) {
        if (EqualsNoCase(name, dir)) return false;
    }
    return !EndsWithNoCase(name, kLockSuffix);
}

bool IsValidMappingTarget(std::string_view target) {
    return target == kRemoteTarget || IsValidUserId(target);
}

}  // namespace qelta
