// DialUpApi - what the connection manager needs from a dial-up layer.
//
// The calls mirror the dial-up client library the manager was designed
// around: Dial returns at once with a handle and reports progress later
// through the notifier, from a thread of the layer; HangUp and
// GetConnectStatus answer 6 (invalid handle) for a link that is gone. Every
// call returns quickly: no call waits on an external command, so the main
// thread may use them freely. Handles are never reused, so a notification
// carrying an earlier handle can be told from the current dial's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelta {

using RasHandle = uint32_t;   // 0 = none

// Connection states as the library reports them.
constexpr uint32_t kRasStateConnected = 0x2000;
constexpr uint32_t kRasStateDisconnected = 0x2001;

// Error codes used by the manager and the layer.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kRasErrorPortOpen = 602;         // a dial is already running
constexpr uint32_t kRasErrorNoEntry = 623;          // no such phone-book entry
constexpr uint32_t kRasErrorRemoteClosed = 629;     // the link went away
constexpr uint32_t kRasErrorPortNotAvailable = 633; // other connection active, bad index
constexpr uint32_t kRasErrorTimeout = 638;          // the dial did not complete in time
constexpr uint32_t kRasErrorDevice = 651;           // the dial command failed

using DialNotifier = std::function<void(RasHandle handle, uint32_t state, uint32_t error)>;

struct ActiveConnection {
    std::string entry;
    RasHandle handle = 0;   // 0 for a link another program made
    uint32_t state = kRasStateConnected;
};

class DialUpApi {
public:
    virtual ~DialUpApi();
    // 0 with handle set, or an error code (nothing will be notified).
    virtual uint32_t Dial(const std::string& entry, const std::string& user,
                          const std::string& password, DialNotifier notifier,
                          RasHandle& handle) = 0;
    // Starts taking the link down; 0 or 6 (no such handle) mean success.
    virtual uint32_t HangUp(RasHandle handle) = 0;
    // 0 with the state, or 6 once the link is fully gone.
    virtual uint32_t GetConnectStatus(RasHandle handle, uint32_t& state) = 0;
    // The links that are up, the server's own and those of other programs.
    virtual uint32_t EnumConnections(std::vector<ActiveConnection>& out) = 0;
    // The local and the server address of the handle's link ("" when unknown).
    virtual uint32_t GetProjection(RasHandle handle, std::string& local, std::string& server) = 0;
    // The text of a code 600-752; false when the layer has none.
    virtual bool ErrorString(uint32_t code, std::string& text) = 0;
};

}  // namespace qelta
