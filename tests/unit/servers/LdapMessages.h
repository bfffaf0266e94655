// LdapMessages - hand-built LDAP requests for the tests, from the BER
// writer's pieces (which BerReaderTest checks byte by byte).
#pragma once

#include <string>
#include <vector>

#include "servers/BerReader.h"

namespace qelta::testing {

// Filters.
inline std::string Eq(const std::string& a, const std::string& v, uint8_t id = 0xA3) {
  // The operator lives only in the tag, because the comparisons share one body of attribute and
  // value: 0xA3 is equality, and tests pass 0xA5 for >=, 0xA6 for <= and 0xA8 for ~=.
  return BerConstructed(id, BerString(a) + BerString(v));
}
// A presence filter is primitive: the attribute name is itself the content, with no inner string
// around it.
inline std::string Present(const std::string& a) { return BerString(a, 0x87); }
inline std::string And(const std::vector<std::string>& f, uint8_t id = 0xA0) {
  std::string c;
  for (const auto& x : f) c += x;
  return BerConstructed(id, c);
}
inline std::string Or(const std::vector<std::string>& f) { return And(f, 0xA1); }
inline std::string Not(const std::string& f) { return BerConstructed(0xA2, f); }
// pieces: {kind 0/1/2, text}
inline std::string Substrings(const std::string& a, const std::vector<std::pair<int, std::string>>& pieces) {
  std::string p;
  // The kind becomes the low bits of a context tag: 0 gives 0x80 (initial), 1 gives 0x81 (any), 2
  // gives 0x82 (final).
  for (const auto& [kind, text] : pieces) p += BerString(text, static_cast<uint8_t>(0x80 + kind));
  return BerConstructed(0xA4, BerString(a) + BerConstructed(0x30, p));
}

inline std::string Request(int32_t id, const std::string& op) {
  return BerConstructed(0x30, BerInteger(0x02, id) + op);
}
inline std::string Bind(int32_t id, int32_t version, const std::string& password = "pw") {
  return Request(id, BerConstructed(0x60, BerInteger(0x02, version) + BerString("cn=x") +
                                              BerString(password, 0x80)));
}
// Unbind is a primitive element without content, so it is written as an empty string under its own
// tag.
inline std::string Unbind(int32_t id) { return Request(id, BerString("", 0x42)); }
// The abandoned id is the operation's direct content; the tag 0x50 replaces the usual integer tag.
inline std::string Abandon(int32_t id, int32_t which) { return Request(id, BerInteger(0x50, which)); }
inline std::string SearchOp(const std::string& filter, const std::vector<std::string>& attrs = {},
                            const std::string& base = "", bool attrsOnly = false, int32_t scope = 2,
                            int32_t sizeLimit = 0) {
  std::string list;
  for (const auto& a : attrs) list += BerString(a);
  // The order is fixed by the protocol: base, scope, alias handling, size limit, time limit, types
  // only, filter, attribute list. The filter goes in as it is, already encoded, so a test can pass
  // a malformed one.
  return BerConstructed(0x63, BerString(base) + BerInteger(0x0A, scope) + BerInteger(0x0A, 0) +
                                  BerInteger(0x02, sizeLimit) + BerInteger(0x02, 0) +
                                  BerInteger(0x01, attrsOnly ? 1 : 0) + filter + BerConstructed(0x30, list));
}
inline std::string Search(int32_t id, const std::string& filter, const std::vector<std::string>& attrs = {},
                          const std::string& base = "", bool attrsOnly = false) {
  return Request(id, SearchOp(filter, attrs, base, attrsOnly));
}
// A control of the given type, critical or not (criticality left out when false).
inline std::string Control(const std::string& type, bool critical) {
  return BerConstructed(0x30, BerString(type) + (critical ? BerInteger(0x01, 0xFF) : std::string()) +
                                  BerString("value"));
}
inline std::string Extended(int32_t id, const std::string& oid) {
  return Request(id, BerConstructed(0x77, BerString(oid, 0x80)));
}

}  // namespace qelta::testing
