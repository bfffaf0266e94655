// Prompter - line reads, echo off for secrets on a terminal.
#include "wizard/Prompter.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/AnswerLine.h"

namespace qelta {

// Reads one answer line and turns it into a value, a step back or the end of input. Ask and
// AskSecret print the prompt, read through ReadLine and test for "Back" before applying the
// default, so that word cannot be entered as a value. On Back and End the caller's value is left
// untouched. Terminal settings change just for the duration of a secret read.
bool Prompter::ReadLine(std::string& line, bool secret) {
    const int fd = ::fileno(in_);
    termios saved{};
    // Echo is switched off just if the old settings could be saved, since they are needed to
    // restore it.
    const bool hide = secret && ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Still echoes the Enter key, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    // The prompt shows only once echo is off: nothing typed after it is shown.
    const bool any = ReadAnswerLine(in_, out_, line);
    if (hide) ::tcsetattr(fd, TCSANOW, &saved);
    return any;
}

Answer Prompter::Ask(const std::string& label, const std::string& def, std::string& value) {
    std::fprintf(out_, "%s [%s]: ", label.c_str(), def.c_str());
    std::string line;
    if (!ReadLine(line, false)) return Answer::End;
    if (strcasecmp(line.c_str(), "Back") == 0) return Answer::Back;
    value = line.empty() ? def : line;
    return Answer::Value;
}

Answer Prompter::AskSecret(const std::string& label, bool hasDefault, const std::string& def,
                           std::string& value) {
    std::fprintf(out_, "%s%s: ", label.c_str(), hasDefault ? " [(stored)]" : "");
    std::string line;
    if (!ReadLine(line, true)) return Answer::End;
    if (strcasecmp(line.c_str(), "Back") == 0) return Answer::Back;
    // Without a default, an empty line is itself the answer.
    value = line.empty() && hasDefault ? def : line;
    return Answer::Value;
}

void Prompter::Say(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out_, format, ap);
    va_end(ap);
}

void Prompter::Beep() { std::fputc('\a', out_); }

}  // namespace qelta
