// TextHelpers - the small text operations the housekeeping code shares:
// blanks trimmed, case-blind prefixes and searches, printf into a string,
// reply texts split into message lines, header values made safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/String.h"

namespace qelta::hk {

// Blanks are space, tab, CR and LF.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view text, std::string_view prefix);
// Offset of the first case-blind occurrence of part, or npos.
size_t FindText(std::string_view text, std::string_view part);
inline bool HasText(std::string_view text, std::string_view part) {
    return FindText(text, part) != std::string_view::npos;
}
using qelta::Format;  // printf into a text (core/String.h)
// "\n"-separated text as message lines (a final line end adds no line).
std::vector<std::string> SplitLines(std::string_view text);
// CR and LF (and other control characters but tab) become blanks, so a
// value can never start a new header field or line.
std::string OneLine(std::string_view text);
// The server's host name: HostNameOverride, else the machine's.
std::string ServerHostName();

}  // namespace qelta::hk
