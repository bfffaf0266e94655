// ComposedMessage - a message the server writes itself: alerts, reports,
// notices, replies.
//
// A subject and a body text, optional extra lines, and optionally a message
// file attached below a separator (whole, or only its header). Delivery
// writes the header lines itself, so none of these holds any.
#pragma once

#include <string>
#include <vector>

#include "router/QueueFile.h"

namespace qelta {

class CFile;

struct ComposedMessage {
    std::string subject;
    std::string text;                                 // may be empty
    const std::vector<std::string>* lines = nullptr;  // extra lines, may be absent
    CFile* file = nullptr;                            // attached message, may be absent
    QueueFileType fileType = QueueFileType::Remote;
    std::string boundary;                             // MIME boundary; "" for none
    bool headersOnly = false;                         // attach only the file's header
    std::string replyTo;                              // "" for none
    std::string extraHeaders;                         // whole "Name: value\r\n" lines, "" for none
};

}  // namespace qelta
