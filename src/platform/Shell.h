// Shell - message boxes as notices.
//
// Nothing waits for a person: a box is kept in a bounded list of notices for
// the console and answered at once with its default button. Logging the box
// is the caller's business (core logs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

// Box types, with the values the original constants have.
constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t MB_YESNO = 0x00000004;
constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
constexpr uint32_t MB_TYPEMASK = 0x0000000F;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr uint32_t MB_ICONSTOP = MB_ICONERROR;
constexpr uint32_t MB_ICONHAND = MB_ICONERROR;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
constexpr uint32_t MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr uint32_t MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr uint32_t MB_ICONMASK = 0x000000F0;
constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
constexpr uint32_t MB_DEFMASK = 0x00000F00;
constexpr uint32_t MB_APPLMODAL = 0x00000000;
constexpr uint32_t MB_SYSTEMMODAL = 0x00001000;
constexpr uint32_t MB_TASKMODAL = 0x00002000;
constexpr uint32_t MB_HELP = 0x00004000;
constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
constexpr uint32_t MB_TOPMOST = 0x00040000;

// Button results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct Notice {
    int64_t wallMs = 0;
    std::string caption;
    std::string text;
    uint32_t type = MB_OK;
};

// How many notices are kept; older ones are dropped first.
constexpr size_t kMaxShellNotices = 200;

// Keeps a notice and returns the box's default button; Retry/Cancel and
// OK/Cancel answer IDCANCEL and Abort/Retry/Ignore IDABORT, so nothing is
// retried or confirmed unattended. Yes/No boxes follow MB_DEFBUTTONn.
int ShellMessageBox(const std::string& text, const std::string& caption, uint32_t type);
// While on (the server turns it on at start), every box is also written to
// standard error as one line, so whoever started it (a terminal, a log file,
// the journal) sees why it is unhappy.
void SetBoxesToStandardError(bool on);
bool BoxesToStandardError();
// The button a box of this type answers with.
int DefaultButton(uint32_t type);
// Oldest first.
std::vector<Notice> ShellNotices();
void ClearShellNotices();

}  // namespace qelta
