// LdapFilter - the search filter of an LDAP request as a tree, and its
// evaluation against one user.
//
// Reading is recursive and bounded: every element must fit in its parent,
// and nesting deeper than kLdapFilterDepthMax ends the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class BerReader;

enum class FilterType : uint32_t {
  And = 0,
  Or = 1,
  Not = 2,
  Equality = 3,
  Substrings = 4,
  GreaterOrEqual = 5,
  LessOrEqual = 6,
  Present = 7,
  Approximate = 8,
};

inline constexpr int kLdapFilterDepthMax = 32;

struct FilterNode {
  FilterType type = FilterType::Present;
  std::string attribute;
  std::string value;
  // Substring pieces: kind character ('0' initial, '1' any, '2' final),
  // then the text.
  std::vector<std::string> pieces;
  std::vector<FilterNode> children;
};

// Reads one filter element from reader into out.
bool ReadFilter(BerReader& reader, FilterNode& out, int depth = 0);

// The value of an attribute of the user being tested ("" when none).
using AttributeValue = std::function<std::string(std::string_view attribute)>;
bool EvaluateFilter(const FilterNode& filter, const AttributeValue& value);

}  // namespace qelta
