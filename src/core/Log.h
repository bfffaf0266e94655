// Log - the server's diagnostics: main and error log, trace logs, mail log,
// status history, message boxes, administrator alerts and sound events.
//
// Levels: -1 always logged, 0 events of note, 1 milestones, 2 detail, 3 full
// tracing. A level-L entry goes to the main log when LogLevel >= L and also
// to the error log when L <= 0. Every entry opens, appends and closes its
// file, so it is on disk when the call returns; no call fails its caller,
// and the thread's last-error value is left as it was.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace qelta {

// Main log (and error log for level <= 0); text formatted into 1000 bytes.
void LogPrintf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogPrintfV(int level, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

// As LogPrintf with the string-table entry `stringId` as the format.
// Returns the last-error value current on entry (and leaves it set).
uint32_t LogResource(int level, uint32_t stringId, ...);

// Session form of the servers: "%.10s - %d: %.900s" (server, session, text).
void LogSession(int level, const char* server, int session, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Appends `text` to the log at `path`, one time-stamped entry, rotating the
// file to its ".OLD" name first when it has reached `sizeLimit` bytes.
// An empty path writes nothing.
void LogTrace(const std::string& path, const char* text, uint32_t sizeLimit);

// One line of MAIL.LOG: "<tag> : d/m/yyyy h:mm:ss - " and the text as given
// (callers end it with "\r\n").
void MailLogPrintf(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Newest entry of the status history (first 79 characters).
void StatusPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Box with the string-table text, caption 43 "QELTA Error" and a warning
// icon; also logs "Error: %.450s\n" at level 0.
void ErrorBox(uint32_t stringId, ...);
// The same with a note after the text on its line (" - " + note): the
// system's own cause of the failure, for an administrator of this system.
void ErrorBoxWithCause(const std::string& cause, uint32_t stringId, ...);
// Box with string-table text and caption (0 = 43); returns the button.
int ResourceBox(uint32_t textId, uint32_t captionId, uint32_t type);
// As ResourceBox with a Help button for help topic `helpId`.
int ResourceBoxHelp(uint32_t textId, uint32_t captionId, uint32_t type, uint32_t helpId);

// Mails an alert to the administrator (sender "Mailer_Daemon", to
// DefaultUser). Does nothing for a connection error while
// GenerateConnectErrors is 0, or when this thread is already composing one.
void AdminAlert(bool connectError, uint32_t subjectId, uint32_t textId, ...);
// The same with a subject and text of the caller's own.
void AdminAlertText(const std::string& subject, const std::string& text);

// Delivers a composed alert; the router installs itself here. Until one is
// installed, alerts are logged as not sent.
using AlertSender = std::function<bool(const std::string& subject, const std::string& text)>;
void SetAlertSender(AlertSender sender);

// Plays the sound configured for the event (HKEY_CURRENT_USER
// "AppEvents\Schemes\Apps\QELTA\<event>\.current") with $QELTA_SOUND_PLAYER;
// nothing when either is missing. Does not wait.
void PlaySoundEvent(const char* eventName);

// Formats with the Windows rules used by the string table's texts ("%ld",
// "%lu", "%lx" are 32-bit), into at most `limit` bytes (limit - 1 characters).
std::string FormatWindowsV(size_t limit, const char* fmt, va_list args);

}  // namespace qelta
