// RouterInternal - helpers shared by the resolution and delivery files of
// the router; not for use outside src/router.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/NoCase.h"
#include "core/String.h"
#include "router/ComposedMessage.h"
#include "router/QueueFile.h"

namespace qelta {

class CFile;
class MessageOut;

namespace router_internal {

// A rule of the SMTP forwarding table's rule set matches the address.
bool Forwarded(std::string_view address, uint32_t ruleSet);
// UnknownIncomingRecipient is "NormalMail" (anything else is ErrorMail).
bool NormalMailMode();
using qelta::Format;  // printf into a text (core/String.h)
// Summary-log event, when a summary log is kept.
void Summary(int code, std::string_view name, uint64_t size);

// Copies a message file's text: the Subject line put in (when subject is
// given and known), one X-Monitor-Recipient line per local monitor name at
// the end of the header, the header alone when headersOnly. `reader` names
// the caller in the type-mismatch log texts.
bool CopyMessageText(MessageOut& out, CFile& file, QueueFileType type, const char* reader,
                     const std::string* subject, const std::vector<std::string>* monitorNames,
                     bool headersOnly);
// "X-Monitor-Recipient: <local part>" for each local name.
bool WriteMonitorNames(MessageOut& out, const std::vector<std::string>& names);
// The text, the extra lines and the attached file of a composed message,
// each part after the separator when something came before it.
bool WriteComposedBody(MessageOut& out, const ComposedMessage& message, const char* reader);

// Failure reports nest (a report that cannot be delivered is reported in
// turn); past a small depth they are dropped instead of recursing for ever.
// Logs and alerts a report that no mailbox can take.
void ReportDropped(std::string_view subject);

class ReportScope {
public:
    ReportScope();
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
    bool Allowed() const;
};

// Sends the bounce text to the sender of an undeliverable message, with the
// message's header attached. True when it was written.
bool BounceToSender(const std::string& sender, const std::string& recipient, CFile& file,
                    QueueFileType type);

}  // namespace router_internal
}  // namespace qelta
