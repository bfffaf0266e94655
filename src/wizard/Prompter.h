// Prompter - questions and answers on the terminal or through a pipe.
//
// One answer is one line. An empty answer takes the value shown in
// [brackets]; "Back" (any case) asks for the previous page; the end of
// input ends the wizard without writing. Secrets are read without echo
// when the input is a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace qelta {

enum class Answer { Value, Back, End };

class Prompter {
public:
    Prompter(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

    // "label [shown]: "; an empty line gives def.
    Answer Ask(const std::string& label, const std::string& def, std::string& value);
    // As Ask, without echo; with hasDefault an empty line keeps def and the
    // brackets say "(stored)" instead of showing it.
    Answer AskSecret(const std::string& label, bool hasDefault, const std::string& def,
                     std::string& value);
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Beep();

private:
    bool ReadLine(std::string& line, bool secret);

    std::FILE* in_;
    std::FILE* out_;
};

}  // namespace qelta
