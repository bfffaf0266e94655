// ConsolePaths - what the console takes apart from a request: the raw
// request target (path segments, query) and the Cookie header.
//
// Segments are percent-decoded one by one after the split, so an escaped
// "/" can never make two segments out of one; a segment that decodes to
// ".", "..", or holds "/", "\", NUL or another control character is
// refused with the whole target. Names that become file names are checked
// again by IsSafeFileName and must then match a listing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

struct ConsoleTarget {
    std::vector<std::string> segments;          // "/api/queues/ann" -> api, queues, ann
    std::map<std::string, std::string> query;   // last value of a repeated name wins
};

// Longest request target taken.
constexpr size_t kMaxTargetLength = 2048;

// False for anything but an absolute path ("/..."), an empty segment
// inside the path, a bad escape, or a refused segment (see above).
bool ParseConsoleTarget(std::string_view target, ConsoleTarget& out);

// Percent-decoding ("+" stays "+" unless plusIsSpace); false for a bad escape.
bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace);

// A message file name as the stores make them: 1-64 letters, digits and
// "._-~", not starting with ".".
bool IsSafeFileName(std::string_view name);

// The value of cookie `name` in a Cookie header, "" when absent.
std::string FindCookie(std::string_view header, std::string_view name);

// A decimal query number in 0..max, else def.
uint64_t QueryNumber(const ConsoleTarget& t, const std::string& name, uint64_t def, uint64_t max);

}  // namespace qelta
