// HostPort - see HostPort.h.
#include "platform/HostPort.h"

namespace qelta {
namespace {

// Splits a setting into host and port, where the port is written only after ParsePort() has
// accepted all its digits, so the caller's default survives a missing or bad one.
bool ParsePort(std::string_view digits, uint16_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

void SplitHostPort(std::string_view entry, std::string& host, uint16_t& port) {
    host.assign(entry);
    if (!entry.empty() && entry.front() == '[') {
        const size_t close = entry.find(']');
        // Without a closing bracket, host keeps the whole entry assigned above.
        if (close == std::string_view::npos) return;
        host.assign(entry.substr(1, close - 1));
        if (close + 1 < entry.size() && entry[close + 1] == ':') ParsePort(entry.substr(close + 2), port);
        return;
    }
    const size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos || entry.find(':') != colon) return;  // none, or bare IPv6
    // "mail:587" gives "mail" and 587; "mail:70000" stays whole and leaves port alone.
    if (ParsePort(entry.substr(colon + 1), port)) host.assign(entry.substr(0, colon));
}

}  // namespace qelta
