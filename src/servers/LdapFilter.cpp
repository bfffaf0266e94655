// LdapFilter - reading and evaluating search filters.
#include "servers/LdapFilter.h"

#include <strings.h>

#include "core/Log.h"
#include "core/NoCase.h"
#include "servers/BerReader.h"
#include "servers/LdapTexts.h"
#include "store/StoreNames.h"

namespace qelta {

using namespace ldap_texts;

namespace {

// Compares without case, as the directory compares every value.
int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = ::tolower(static_cast<unsigned char>(a[i]));
    int y = ::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void Log(const BerReader& r, int level, const char* text) {
  LogSession(level, kServerName, r.Session(), "%s", text);
}

}  // namespace

namespace {

struct FilterBudget {
  int nodesLeft = kLdapFilterNodesMax;
  bool tooComplex = false;
};

bool ReadFilterNode(BerReader& reader, FilterNode& out, int depth, FilterBudget& budget) {
  const int32_t session = reader.Session();
  if (depth >= kLdapFilterDepthMax) {
    LogSession(0, kServerName, session, "%s", kLogFilterDepth);
    budget.tooComplex = true;
    return false;
  }
  if (--budget.nodesLeft < 0) {
    LogSession(0, kServerName, session, kLogFilterNodes, kLdapFilterNodesMax);
    budget.tooComplex = true;
    return false;
  }
  BerElement e;
  if (!reader.ReadElement(e)) return false;
  if ((e.tag & kBerClassMask) != kBerContext || (e.tag & ~kBerClassMask) > 15) {
    LogSession(0, kServerName, session, kLogFilterTag, e.tag);
    return false;
  }
  const uint32_t type = e.tag & ~kBerClassMask;
  if (type > 8) {
    LogSession(-1, kServerName, session, kLogFilterType, static_cast<int>(type));
    return false;
  }
  out = FilterNode();
  out.type = static_cast<FilterType>(type);
  BerReader inner(e.content, session, e.offset);
  switch (out.type) {
    case FilterType::And:
    case FilterType::Or:
    case FilterType::Not: {
      static const char* const kBegin[] = {kLogAnd, kLogOr, kLogNot};
      static const char* const kEnd[] = {kLogAndEnd, kLogOrEnd, kLogNotEnd};
      Log(reader, 3, kBegin[type]);
      while (!inner.AtEnd()) {
        out.children.emplace_back();
        if (!ReadFilterNode(inner, out.children.back(), depth + 1, budget)) return false;
      }
      Log(reader, 3, kEnd[type]);
      return true;
    }
    case FilterType::Equality:
    case FilterType::GreaterOrEqual:
    case FilterType::LessOrEqual:
    case FilterType::Approximate: {
      if (!inner.ReadString(out.attribute) || !inner.ReadString(out.value)) return false;
      const char* fmt = out.type == FilterType::Equality         ? kLogEquality
                        : out.type == FilterType::GreaterOrEqual ? kLogGreater
                        : out.type == FilterType::LessOrEqual    ? kLogLess
                                                                 : kLogApprox;
      LogSession(3, kServerName, session, fmt, out.attribute.c_str(), out.value.c_str());
      return true;
    }
    case FilterType::Substrings: {
      if (!inner.ReadString(out.attribute)) return false;
      BerElement list;
      if (!inner.ReadElement(list)) return false;
      if (list.tag != kBerSequence) {
        LogSession(-1, kServerName, session, kLogSubstringTag, list.tag);
        return false;
      }
      BerReader pieces(list.content, session, list.offset);
      while (!pieces.AtEnd()) {
        BerElement piece;
        if (!pieces.ReadElement(piece)) {
          LogSession(-1, kServerName, session, kLogSubstringOverflow,
                     static_cast<uint32_t>(pieces.Remaining()));
          return false;
        }
        const uint32_t kind = piece.tag & ~kBerClassMask;
        std::string stored(1, kind == 0 ? '0' : kind == 2 ? '2' : '1');
        stored.append(piece.content);
        LogSession(3, kServerName, session, kLogSubstring, out.attribute.c_str(), stored.c_str());
        out.pieces.push_back(std::move(stored));
      }
      return true;
    }
    case FilterType::Present:
      out.attribute.assign(e.content);
      LogSession(3, kServerName, session, kLogPresent, out.attribute.c_str());
      return true;
  }
  return false;
}

}  // namespace

FilterRead ReadFilter(BerReader& reader, FilterNode& out) {
  FilterBudget budget;
  if (ReadFilterNode(reader, out, 0, budget)) return FilterRead::Ok;
  return budget.tooComplex ? FilterRead::TooComplex : FilterRead::Malformed;
}

bool EvaluateFilter(const FilterNode& f, const AttributeValue& value) {
  switch (f.type) {
    case FilterType::And:
      for (const FilterNode& c : f.children)
        if (!EvaluateFilter(c, value)) return false;
      return true;
    case FilterType::Or:
      for (const FilterNode& c : f.children)
        if (EvaluateFilter(c, value)) return true;
      return false;
    case FilterType::Not:
      // Children were once kept newest first: the last one read is "the" child.
      return f.children.empty() || !EvaluateFilter(f.children.back(), value);
    case FilterType::Equality:
    case FilterType::Approximate:
      return f.value == "*" || EqualsNoCase(value(f.attribute), f.value);
    case FilterType::GreaterOrEqual:
      return CompareNoCase(value(f.attribute), f.value) >= 0;
    case FilterType::LessOrEqual:
      return CompareNoCase(value(f.attribute), f.value) <= 0;
    case FilterType::Present:
      return !value(f.attribute).empty();
    case FilterType::Substrings: {
      const std::string v = value(f.attribute);
      for (const std::string& stored : f.pieces) {
        std::string_view piece = std::string_view(stored).substr(1);
        if (piece == "*") continue;
        if (v.size() < piece.size()) return false;
        const char kind = stored[0];
        std::string_view sv(v);
        if (kind == '0' && !EqualsNoCase(sv.substr(0, piece.size()), piece)) return false;
        if (kind == '2' && !EqualsNoCase(sv.substr(sv.size() - piece.size()), piece)) return false;
        if (kind == '1' && !ContainsNoCase(sv, piece)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace qelta
