// ErrorBox - message boxes with string-table texts.
//
// Boxes go to the Shell, which keeps them as notices and answers at once.
// ErrorBox also logs its text, so an error the administrator was shown is
// in the logs too.
#include <cstdarg>
#include <string>

#include "core/Log.h"
#include "core/LogWriter.h"
#include "platform/ErrorCode.h"
#include "platform/Shell.h"

namespace qelta {

namespace {

constexpr uint32_t kErrorCaptionId = 43;     // "QELTA Error"
constexpr size_t kBoxFormatSize = 500;
constexpr size_t kBoxTextSize = 1000;

}  // namespace

namespace {

std::string BoxText(uint32_t stringId, va_list args) {
    const std::string fmt = log_internal::TableText(stringId, kBoxFormatSize + 1);
    return FormatWindowsV(kBoxTextSize, fmt.c_str(), args);
}

void ShowErrorBox(std::string text, const std::string& cause) {
    if (!cause.empty()) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        text += " - " + cause + "\n";
    }
    ShellMessageBox(text, log_internal::TableText(kErrorCaptionId, 0), MB_OK | MB_ICONWARNING);
    LogPrintf(0, "Error: %.450s\n", text.c_str());
}

}  // namespace

void ErrorBox(uint32_t stringId, ...) {
    LastErrorKeeper keep;
    va_list args;
    va_start(args, stringId);
    std::string text = BoxText(stringId, args);
    va_end(args);
    ShowErrorBox(std::move(text), {});
}

void ErrorBoxWithCause(const std::string& cause, uint32_t stringId, ...) {
    LastErrorKeeper keep;
    va_list args;
    va_start(args, stringId);
    std::string text = BoxText(stringId, args);
    va_end(args);
    ShowErrorBox(std::move(text), cause);
}

int ResourceBox(uint32_t textId, uint32_t captionId, uint32_t type) {
    LastErrorKeeper keep;
    return ShellMessageBox(log_internal::TableText(textId, kBoxTextSize + 1),
                           log_internal::TableText(captionId ? captionId : kErrorCaptionId, 0),
                           type);
}

int ResourceBoxHelp(uint32_t textId, uint32_t captionId, uint32_t type, uint32_t helpId) {
    // Nobody presses Help on an unattended box, so there is no topic to open.
    (void)helpId;
    return ResourceBox(textId, captionId, type | MB_HELP);
}

}  // namespace qelta
