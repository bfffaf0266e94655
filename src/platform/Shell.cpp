// Shell - message boxes answered at once and kept as notices.
//
// The server runs unattended, so a box cannot wait for a click: it is kept
// for the console and answered with its default button. Boxes that offer to
// retry or confirm are answered with their way out, so nothing repeats or
// goes ahead on its own.
#include "platform/Shell.h"

#include <atomic>
#include <cstdio>

#include <deque>
#include <mutex>

#include "platform/Clock.h"

namespace qelta {
namespace {

std::mutex g_noticeMutex;
std::deque<Notice> g_notices;

}  // namespace

int DefaultButton(uint32_t type) {
    const uint32_t def = (type & MB_DEFMASK) >> 8;  // 0 = first button
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNO:
            return def == 1 ? IDNO : IDYES;
        case MB_YESNOCANCEL:
            return def == 1 ? IDNO : def == 2 ? IDCANCEL : IDYES;
        default:
            return IDOK;
    }
}

namespace {
std::atomic<bool> g_toStderr{false};
}  // namespace

void SetBoxesToStandardError(bool on) { g_toStderr = on; }
bool BoxesToStandardError() { return g_toStderr; }

int ShellMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
    if (g_toStderr) {
        // One line per box, so a journal keeps it as one entry.
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "qelta: %s: %s\n", caption.c_str(), line.c_str());
    }
    Notice notice;
    notice.wallMs = GetClock().NowMs();
    notice.caption = caption;
    notice.text = text;
    notice.type = type;
    {
        std::lock_guard<std::mutex> guard(g_noticeMutex);
        g_notices.push_back(std::move(notice));
        while (g_notices.size() > kMaxShellNotices) g_notices.pop_front();
    }
    return DefaultButton(type);
}

std::vector<Notice> ShellNotices() {
    std::lock_guard<std::mutex> guard(g_noticeMutex);
    return {g_notices.begin(), g_notices.end()};
}

void ClearShellNotices() {
    std::lock_guard<std::mutex> guard(g_noticeMutex);
    g_notices.clear();
}

}  // namespace qelta
