// StatusReport - what the status window shows, as text for a terminal.
//
// `qelta /STATUS` asks the running server over the control channel; the
// server collects the fields on its main thread (the connection state lives
// there) and answers with the text below, which the caller prints.
//
//   Connection : Offline
//   Out Queue : 0
//   In Queues : 2
//   Last Poll : Fri Jan  1 10:00:00 2027
//   Next Poll : Manual
//   then the status history, oldest first, one line each
#pragma once

#include <string>
#include <vector>

#include "core/MainWindow.h"

namespace qelta {

// The control frame marker of the status question; the reply carries text.
constexpr uint32_t kControlStatusMarker = 0x6578;

// Sent to the main window with lParam pointing at a std::string to fill.
constexpr uint32_t WM_STATUS_REPORT = WM_USER + 40;

struct StatusFields {
    std::string connection;
    uint32_t outQueue = 0;
    uint32_t inQueues = 0;
    std::string lastPoll;
    std::string nextPoll;
    std::vector<std::string> history;
};

std::string FormatStatusReport(const StatusFields& fields);

// "Never" when the file does not exist, else its modification time in the
// locale's format.
std::string LastPollText(const std::string& pollTimePath);

// The fields as the main thread sees them now (call on the main thread).
StatusFields CollectStatus();

// The status question's handler on the main window.
void InstallStatusReport(MainWindow& window);

}  // namespace qelta
