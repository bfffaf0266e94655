// ServerMessage - one entry of a POP3 client session's message table, in
// the provider's order, and the UIDL store's entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

// Size given to a message known only from STAT.
inline constexpr uint32_t kUnlistedSize = 4096;

struct ServerMessage {
    int32_t number = 0;            // message number on the server
    uint32_t size = kUnlistedSize; // octets from LIST
    bool listed = false;           // the size came from LIST
    std::string uidl;              // from UIDL or generated; empty until known
    bool known = false;            // handled before or in this session
    bool deleted = false;          // deleted by the delayed-delete step
    bool deletePending = false;    // old enough, or requested for deletion
    bool queried = false;          // an Ask rule sent a query for it
    bool retrieveRequested = false;
    bool downloadedNow = false;
    // Whole header lines, kept for duplicate detection.
    std::string from, subject, messageId, date;
    std::vector<std::string> recipients;   // the router's addressed names
};

struct UidlEntry {
    uint64_t firstTime = 0;   // file time first taken (or query time + delay)
    uint64_t lastTime = 0;    // file time last seen on the server
    std::string uidl;
    bool seen = false;        // still on the server (set while writing)
};

}  // namespace qelta
