// AnswerLine - one typed or piped answer of a terminal program.
#pragma once

#include <cstdio>
#include <string>

namespace qelta {

// Reads one line from in into line, without its line end (LF or CR LF);
// false when the input ended before anything was read. out is flushed
// first (the question shows before the wait); piped answers are not
// echoed, so the question's line is ended on out then.
bool ReadAnswerLine(std::FILE* in, std::FILE* out, std::string& line);

}  // namespace qelta
