// CommandWords - what the line servers share: the output of a session and
// the splitting of a command line into words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

// Where a session's replies go (a socket in the server, a string in tests).
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // False when the text could not be sent: the session is then over.
  virtual bool Send(std::string_view text) = 0;
};

using Words = std::vector<std::string_view>;

// Space-separated words; a run of spaces is one separator.
inline Words SplitWords(std::string_view line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The text after the first `n` words (leading spaces dropped), "" if none.
inline std::string_view RestAfterWords(std::string_view line, size_t n) {
  size_t i = 0;
  for (size_t w = 0; w < n; ++w) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

// The first max characters of s (the field limits of the records).
inline std::string CutTo(std::string_view s, size_t max) {
  return std::string(s.substr(0, max));
}

}  // namespace qelta
