// Bounce - tells the sender of mail for an unknown user that it was not
// delivered, with the message's header attached.
//
// The text comes from bounce.msg in the base directory when there is one
// ("%1" the unknown name, "%2" the default domain, "%x" the character x),
// cut at the last whole line that fits the 5000-byte report with 100 bytes
// to spare; else a fixed text. The bounce is a report: it goes out with an
// empty envelope sender.
#include <fstream>
#include <sstream>

#include "core/Log.h"
#include "platform/FileSystem.h"
#include "router/DefaultDomain.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"

namespace qelta::router_internal {

namespace rt = router_text;

namespace {

constexpr size_t kBounceTextMax = 5000;
constexpr size_t kBounceSpare = 100;
constexpr size_t kFieldMax = 99;

std::string ExpandBounceLine(std::string_view line, const std::string& name,
                             const std::string& domain) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out += line[i];
            continue;
        }
        if (i + 1 == line.size()) {
            out += '%';
            break;
        }
        const char c = line[++i];
        if (c == '1')
            out += name.substr(0, kFieldMax);
        else if (c == '2')
            out += domain.substr(0, kFieldMax);
        else
            out += c;
    }
    return out;
}

// The report text from bounce.msg; false when there is no such file.
bool ReadBounceFile(const std::string& name, std::string& text) {
    const std::string base = QueueBaseDir();
    const std::string found = FindFileNoCase(base, rt::kBounceFileName);
    if (found.empty()) return false;
    std::ifstream in(JoinPath(base, found), std::ios::binary);
    if (!in) return false;
    const std::string domain = GetDefaultDomain();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (text.size() + line.size() + kBounceSpare > kBounceTextMax) break;
        text += ExpandBounceLine(line, name, domain);
        text += "\r\n";
    }
    if (text.size() > kBounceTextMax - 1) text.resize(kBounceTextMax - 1);
    return true;
}

}  // namespace

bool BounceToSender(const std::string& sender, const std::string& recipient, CFile& file,
                    QueueFileType type) {
    std::string text;
    if (!ReadBounceFile(recipient, text))
        text = Format(rt::kBounceDefault, recipient.c_str(), GetDefaultDomain().c_str());
    Router bounce(sender, rt::kServerSender, true);
    bounce.SetReport(true);
    ComposedMessage message;
    message.subject = rt::kBounceSubject;
    message.text = text;
    message.file = &file;
    message.fileType = type;
    message.headersOnly = true;
    return bounce.DeliverText(message);
}

}  // namespace qelta::router_internal
