// StringList - an ordered sequence of Strings, with split and join.
//
// Lists of domains, addresses and server names are kept in the registry as one
// text with separators; these two helpers turn one form into the other.
#pragma once

#include <string_view>
#include <vector>

#include "core/String.h"

namespace qelta {

using StringList = std::vector<String>;

// The tokens of text separated by any of separators (empty tokens are skipped,
// as with String::NextToken).
StringList SplitString(std::string_view text, std::string_view separators);
// The items joined with separator between them.
String JoinStrings(const StringList& items, std::string_view separator);

}  // namespace qelta
