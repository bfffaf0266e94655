// AnswerLine - a line read from a terminal or a pipe.
#include "platform/AnswerLine.h"

#include <unistd.h>

namespace qelta {

bool ReadAnswerLine(std::FILE* in, std::FILE* out, std::string& line) {
    std::fflush(out);
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (::isatty(::fileno(in)) != 1) std::fputc('\n', out);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace qelta
