// StatusView - what the status window shows, for the console: the state
// text, both progress values, the queue counts, last and next poll and the
// status history, plus the tray tip the page puts in its title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

struct StatusSnapshot {
    std::string state;          // "Offline", "Online (1:Conn 1) Incoming", ...
    int progressUpper = 0;      // POP3 client transfer, 0-100
    int progressLower = 0;      // SMTP client transfer
    int32_t outQueue = 0;
    int32_t inQueues = 0;
    std::string lastPoll;       // local time, or "Never"
    std::string nextPoll;       // "Manual", "Never" or the time
    std::string tip;            // "In:%d-Out:%d"
    int icon = 0;               // the tray icon, 0-11 (shown as the favicon)
    std::vector<std::string> history;  // oldest first
};

// The state text for a dial state (before the connection is named).
std::string DialStateText(uint32_t state);

StatusSnapshot TakeStatusSnapshot();

}  // namespace qelta
