// AdminAlert - alert mail to the administrator.
//
// The alert is composed here and handed to the sender the router installs.
// An alert raised while this thread is composing one (delivery failing and
// reporting itself) is dropped, so reports about reports cannot loop; the
// guard is per thread, so alerts of other threads are never lost to it.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "core/Log.h"
#include "core/LogWriter.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"

namespace qelta {

namespace {

constexpr size_t kAlertFormatSize = 500;
constexpr size_t kAlertTextSize = 1500;

thread_local bool composingAlert = false;

std::mutex& SenderMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const AlertSender>& Sender() {
    static std::shared_ptr<const AlertSender> sender;
    return sender;
}

class ComposingGuard {
public:
    ComposingGuard() { composingAlert = true; }
    ~ComposingGuard() { composingAlert = false; }
    ComposingGuard(const ComposingGuard&) = delete;
    ComposingGuard& operator=(const ComposingGuard&) = delete;
};

void SendAlert(const std::string& subject, const std::string& text);

}  // namespace

void SetAlertSender(AlertSender sender) {
    std::lock_guard<std::mutex> lock(SenderMutex());
    Sender() = sender ? std::make_shared<const AlertSender>(std::move(sender)) : nullptr;
}

void AdminAlert(bool connectError, uint32_t subjectId, uint32_t textId, ...) {
    if (connectError && GetSettings()->GenerateConnectErrors == 0) return;
    if (composingAlert) return;
    ComposingGuard guard;
    LastErrorKeeper keep;

    std::string fmt = log_internal::TableText(textId, kAlertFormatSize + 1);
    va_list args;
    va_start(args, textId);
    std::string text = FormatWindowsV(kAlertTextSize, fmt.c_str(), args);
    va_end(args);
    std::string subject = log_internal::TableText(subjectId, 0);
    SendAlert(subject, text);
}

void AdminAlertText(const std::string& subject, const std::string& text) {
    if (composingAlert) return;
    ComposingGuard guard;
    LastErrorKeeper keep;
    SendAlert(subject, text);
}

namespace {

void SendAlert(const std::string& subject, const std::string& text) {
    std::shared_ptr<const AlertSender> sender;
    {
        std::lock_guard<std::mutex> lock(SenderMutex());
        sender = Sender();
    }
    if (!sender) {
        LogPrintf(0, "AdminAlert - no mail delivery yet - alert \"%.100s\" not sent\n",
                  subject.c_str());
    } else if (!(*sender)(subject, text)) {
        LogPrintf(0, "AdminAlert - alert \"%.100s\" could not be sent\n", subject.c_str());
    }
}

}  // namespace

}  // namespace qelta
