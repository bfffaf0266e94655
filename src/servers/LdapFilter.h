// LdapFilter - the search filter of an LDAP request as a tree, and its
// evaluation against one user.
//
// Reading is recursive and bounded: every element must fit in its parent.
// A filter nested deeper than kLdapFilterDepthMax or of more than
// kLdapFilterNodesMax elements is refused before anything is evaluated:
// each element is tested against every user, so an "or" of thousands of
// terms would cost thousands of times a real search.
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
inline constexpr int kLdapFilterNodesMax = 512;

struct FilterNode {
  FilterType type = FilterType::Present;
  std::string attribute;
  std::string value;
  // Substring pieces: kind character ('0' initial, '1' any, '2' final),
  // then the text.
  std::vector<std::string> pieces;
  std::vector<FilterNode> children;
};

enum class FilterRead {
  Ok,
  Malformed,   // logged; the request cannot be read
  TooComplex,  // logged; well-formed, but past the depth or element cap
};

// Reads one filter element from reader into out.
FilterRead ReadFilter(BerReader& reader, FilterNode& out);

// The value of an attribute of the user being tested ("" when none).
using AttributeValue = std::function<std::string(std::string_view attribute)>;
bool EvaluateFilter(const FilterNode& filter, const AttributeValue& value);

}  // namespace qelta
