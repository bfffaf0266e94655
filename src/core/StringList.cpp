// StringList - split by a separator set, join with a separator text.
#include "core/StringList.h"

namespace qelta {

StringList SplitString(std::string_view text, std::string_view separators) {
  StringList items;
  String scanner(text);
  for (String token = scanner.NextToken(separators, true); !token.IsEmpty();
       token = scanner.NextToken(separators))
    items.push_back(std::move(token));
  return items;
}

String JoinStrings(const StringList& items, std::string_view separator) {
  String out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace qelta
