// StoreBox - formats, shows and logs one error box.
#include "store/StoreBox.h"

#include <cstdarg>
#include <cstdio>

#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "platform/Shell.h"
#include "store/StoreTexts.h"

namespace qelta {

// Formats the message once into a fixed buffer, cutting it at 499 characters, then shows that text
// in a warning box and logs up to 450 characters of it.
void StoreErrorBox(const char* fmt, ...) {
    LastErrorKeeper keep;
    char text[500];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    ShellMessageBox(text, store_text::kErrorCaption, MB_OK | MB_ICONWARNING);
    LogPrintf(0, "Error: %.450s\n", text);
}

}  // namespace qelta
