// LdapSession - bind, unbind, search and abandon of the LDAP server.
#include "servers/LdapSession.h"

#include <cstdarg>
#include <mutex>
#include <new>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/String.h"
#include "router/DefaultDomain.h"
#include "servers/BerReader.h"
#include "servers/LdapFilter.h"
#include "servers/LdapTexts.h"
#include "servers/UserInfoSource.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

using namespace ldap_texts;

namespace {

constexpr uint32_t kOpBind = 0;
constexpr uint32_t kOpUnbind = 2;
constexpr uint32_t kOpSearch = 3;
constexpr uint32_t kOpAbandon = 16;
constexpr uint32_t kOpExtended = 23;

constexpr uint8_t kIdSequence = 0x30;
constexpr uint8_t kIdSet = 0x31;
constexpr uint8_t kIdInteger = 0x02;
constexpr uint8_t kIdEnumerated = 0x0A;
constexpr uint8_t kIdBindResponse = 0x61;
constexpr uint8_t kIdSearchEntry = 0x64;
constexpr uint8_t kIdSearchDone = 0x65;
constexpr uint8_t kIdExtendedResponse = 0x78;
constexpr uint8_t kIdResponseName = 0x8A;
constexpr uint8_t kIdResponseValue = 0x8B;

constexpr uint32_t kControlsTag = kBerContext | 0;
constexpr uint32_t kRequestNameTag = kBerContext | 0;
constexpr int32_t kScopeBase = 0;
// A message id is at most 2^31 - 1: four octets.
constexpr size_t kMessageIdOctets = 4;

std::string Message(int32_t messageId, std::string_view op) {
  return BerConstructed(kIdSequence, BerInteger(kIdInteger, messageId) + std::string(op));
}

std::string ResultContent(int32_t code, std::string_view text) {
  return BerInteger(kIdEnumerated, code) + BerString("") + BerString(text);
}

std::string Result(uint8_t identifier, int32_t code, std::string_view text) {
  return BerConstructed(identifier, ResultContent(code, text));
}

// One attribute of an entry with its values.
std::string AttributePair(std::string_view type, const std::vector<std::string_view>& values) {
  std::string set;
  for (std::string_view v : values) set += BerString(v);
  return BerConstructed(kIdSequence, BerString(type) + BerConstructed(kIdSet, set));
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (EqualsNoCase(n, name)) return true;
  return false;
}

// The naming context the root entry names: the default domain as "dc"
// parts, so that a client taking it as its base searches every user.
std::string NamingContext() {
  const std::string domain = GetDefaultDomain();
  if (domain.empty()) return "o=QELTA";
  std::string out;
  size_t from = 0;
  while (from <= domain.size()) {
    size_t dot = domain.find('.', from);
    if (dot == std::string::npos) dot = domain.size();
    if (dot > from) {
      if (!out.empty()) out += ',';
      out += "dc=" + domain.substr(from, dot - from);
    }
    from = dot + 1;
  }
  return out;
}

// One user's values during one search: the directory data is read at most
// once, whatever the filter and the attribute list ask of it.
class EntryValues {
 public:
  explicit EntryValues(const UserRecord& user) : user_(user) {}

  std::string Value(std::string_view attribute, bool forFilter) {
    if (EqualsNoCase(attribute, "CN") || EqualsNoCase(attribute, "CommonName")) return user_.UserId;
    if (EqualsNoCase(attribute, "mail")) return QualifyAddress(user_.UserId);
    if (EqualsNoCase(attribute, "ou") || EqualsNoCase(attribute, "OrganizationalUnitName"))
      return user_.Group;
    if (forFilter && EqualsNoCase(attribute, "objectclass")) return kObjectClassValue;
    return std::string(FindDirectoryAttribute(Data(), attribute));
  }

  const DirectoryPairs& Data() {
    if (!loaded_) {
      loaded_ = true;
      std::lock_guard<std::recursive_mutex> userData(UserDataLock());
      ReadDirectoryData(user_, data_);
    }
    return data_;
  }

 private:
  const UserRecord& user_;
  bool loaded_ = false;
  DirectoryPairs data_;
};

// The attributes "*" stands for, beyond those asked for by name: the
// fixed ones and every name in the user's data, each once, when it has a
// value.
std::vector<std::string> AllUserAttributes(EntryValues& values, const std::vector<std::string>& named) {
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    if (Listed(named, name) || Listed(out, name)) return;
    if (!values.Value(name, false).empty()) out.emplace_back(name);
  };
  for (const char* fixed : {"cn", "mail", "ou", "objectclass"}) add(fixed);
  for (const auto& pair : values.Data()) add(pair.first);
  return out;
}

}  // namespace

bool CheckLdapMessageTag(uint32_t tag, int32_t session) {
  if (tag == kBerSequence) return true;
  LogSession(0, kServerName, session, kLogInvalidTag, static_cast<int32_t>(tag), 16);
  return false;
}

void LdapSession::Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormatBounded(1000, fmt, args);
  va_end(args);
  LogSession(level, kServerName, session_, "%s", text.c_str());
}

std::string LdapSession::AttributeValue(const UserRecord& user, std::string_view attribute,
                                        bool forFilter) {
  return EntryValues(user).Value(attribute, forFilter);
}

bool LdapSession::ReadControls(BerReader& reader, bool& critical) {
  const size_t left = reader.Remaining();
  BerElement controls;
  if (!reader.ReadElement(controls) || controls.tag != kControlsTag || !reader.AtEnd()) {
    Log(0, kLogInvalidLength, 0, static_cast<int32_t>(left));
    return false;
  }
  BerReader list(controls.content, session_, controls.offset);
  while (!list.AtEnd()) {
    // Control ::= SEQUENCE { controlType, criticality DEFAULT FALSE, controlValue OPTIONAL }
    BerElement control;
    if (!list.ReadElement(control) || control.tag != kBerSequence) return false;
    BerReader fields(control.content, session_, control.offset);
    std::string type;
    if (!fields.ReadString(type)) return false;
    bool isCritical = false;
    BerElement e;
    if (!fields.AtEnd()) {
      if (!fields.ReadElement(e)) return false;
      if (e.tag == kBerBoolean) {
        isCritical = BerIntegerValue(e.content) != 0;
        if (!fields.AtEnd() && !fields.ReadElement(e)) return false;
      }
      if (!fields.AtEnd()) return false;
    }
    Log(2, kLogControl, type.c_str(), isCritical ? " (critical)" : "");
    critical = critical || isCritical;
  }
  return true;
}

LdapOutcome LdapSession::HandleMessage(std::string_view message) {
  LdapOutcome out;
  BerReader reader(message, session_);
  int32_t messageId = 0;
  BerElement op;
  bool ok = reader.ReadInteger(kBerInteger, messageId, kMessageIdOctets) && reader.ReadElement(op);
  bool criticalControl = false;
  if (ok && !reader.AtEnd()) {
    if (acceptV3_) {
      ok = ReadControls(reader, criticalControl);
    } else {
      // Controls after the operation are not understood.
      Log(0, kLogInvalidLength, static_cast<int32_t>(op.content.size()),
          static_cast<int32_t>(op.content.size() + reader.Remaining()));
      ok = false;
    }
  }
  if (!ok) {
    Log(0, "%s", kLogAbortStart);
    out.endSession = true;
    return out;
  }
  Log(3, kLogRequest, static_cast<int32_t>(op.tag), messageId, static_cast<int32_t>(op.content.size()));
  const uint32_t operation = op.tag & ~kBerClassMask;
  if (criticalControl) {
    // No control is understood: a request that insists on one is refused,
    // in the answer its operation has.
    uint8_t answer = 0;
    if (operation == kOpBind) answer = kIdBindResponse;
    if (operation == kOpSearch) answer = kIdSearchDone;
    if (operation == kOpExtended) answer = kIdExtendedResponse;
    if (answer != 0) {
      out.responses.push_back(
          Message(messageId, Result(answer, kLdapUnavailableCriticalExtension, kCriticalControl)));
      return out;
    }
  }
  switch (operation) {
    case kOpBind:
      OnBind(op.content, op.offset, messageId, out);
      break;
    case kOpUnbind:
      Log(2, "%s", kLogUnbind);
      out.endSession = true;
      break;
    case kOpSearch:
      if (!OnSearch(op.content, op.offset, messageId, out)) {
        out.responses.clear();
        out.endSession = true;
      }
      break;
    case kOpAbandon:
      Log(2, kLogAbandon, BerIntegerValue(op.content), messageId);
      break;
    case kOpExtended:
      if (acceptV3_) {
        if (!OnExtended(op.content, op.offset, messageId, out)) out.endSession = true;
        break;
      }
      Log(0, kLogUnsupportedRequest, op.tag);
      out.endSession = true;
      break;
    default:
      Log(0, kLogUnsupportedRequest, op.tag);
      out.endSession = true;
      break;
  }
  return out;
}

void LdapSession::OnBind(std::string_view op, size_t opOffset, int32_t messageId, LdapOutcome& out) {
  Log(2, "%s", kLogBind);
  BerReader reader(op, session_, opOffset);
  int32_t version = 0;
  if (!reader.ReadInteger(kBerInteger, version)) {
    out.endSession = true;
    return;
  }
  // Whatever follows the name (the credentials) stays out of traces; when
  // the name cannot be read, everything after the version does.
  BerElement name;
  size_t afterName = reader.Position();
  if (reader.ReadElement(name)) afterName = reader.Position();
  out.secretBegin = afterName;
  out.secretEnd = opOffset + op.size();
  const auto v = static_cast<uint32_t>(version);
  if (v <= 2 || (v == 3 && acceptV3_)) {
    // A client that binds as version 2 gets the version 2 search it knows.
    searchV3_ = acceptV3_ && v == 3;
    out.responses.push_back(Message(messageId, Result(kIdBindResponse, kLdapSuccess, kBindOk)));
    return;
  }
  Log(0, kLogUnsupportedVersion, version);
  // A version 3 client reads code 1 as "operations error"; RFC 4511 answers
  // an unsupported version with protocolError.
  const int32_t code = acceptV3_ ? kLdapProtocolError : kLdapOperationsError;
  out.responses.push_back(Message(messageId, Result(kIdBindResponse, code, kUnsupportedVersion)));
}

bool LdapSession::OnExtended(std::string_view op, size_t opOffset, int32_t messageId,
                             LdapOutcome& out) {
  BerReader reader(op, session_, opOffset);
  BerElement name;
  if (!reader.ReadElement(name)) return false;
  if (name.tag != kRequestNameTag) {
    Log(0, kLogInvalidTag, static_cast<int32_t>(name.tag), 0);
    return false;
  }
  const std::string oid(name.content);
  Log(2, kLogExtended, oid.c_str());
  std::string content;
  if (oid == kWhoAmIOid) {
    // Bind credentials are never checked, so nobody is anybody: anonymous.
    content = ResultContent(kLdapSuccess, "") + BerString("", kIdResponseValue);
  } else if (oid == kStartTlsOid) {
    content = ResultContent(kLdapUnavailable, kStartTlsUnavailable) + BerString(oid, kIdResponseName);
  } else {
    content = ResultContent(kLdapProtocolError, kUnknownExtended);
  }
  out.responses.push_back(Message(messageId, BerConstructed(kIdExtendedResponse, content)));
  return true;
}

void LdapSession::RootEntry(const FilterNode& filter, const std::vector<std::string>& attributes,
                            bool attrsOnly, int32_t messageId, LdapOutcome& out) {
  const std::string context = NamingContext();
  const std::vector<std::pair<const char*, std::vector<std::string_view>>> root = {
      {"objectClass", {"top"}},
      {"supportedLDAPVersion", {"2", "3"}},
      {"namingContexts", {context}},
  };
  auto value = [&](std::string_view a) {
    for (const auto& [name, values] : root)
      if (EqualsNoCase(name, a)) return std::string(values.front());
    return std::string();
  };
  if (EvaluateFilter(filter, value)) {
    // Everything when nothing in particular is asked for.
    const bool all = attributes.empty() || Listed(attributes, "*") || Listed(attributes, "+");
    std::string pairs;
    for (const auto& [name, values] : root) {
      if (!all && !Listed(attributes, name)) continue;
      pairs += AttributePair(name, attrsOnly ? std::vector<std::string_view>{} : values);
    }
    out.responses.push_back(
        Message(messageId, BerConstructed(kIdSearchEntry, BerString("") + BerConstructed(kIdSequence, pairs))));
  }
  out.responses.push_back(Message(messageId, Result(kIdSearchDone, kLdapSuccess, kQueryFinished)));
}

bool LdapSession::OnSearch(std::string_view op, size_t opOffset, int32_t messageId, LdapOutcome& out) {
  Log(2, "%s", kLogSearch);
  BerReader reader(op, session_, opOffset);
  std::string base;
  int32_t scope = 0, deref = 0, sizeLimit = 0, timeLimit = 0, attrsOnly = 0;
  if (!reader.ReadString(base) || !reader.ReadInteger(kBerEnumerated, scope) ||
      !reader.ReadInteger(kBerEnumerated, deref) || !reader.ReadInteger(kBerInteger, sizeLimit) ||
      !reader.ReadInteger(kBerInteger, timeLimit) || !reader.ReadInteger(kBerBoolean, attrsOnly))
    return false;
  Log(3, kLogQuery, base.c_str(), scope, deref, sizeLimit, timeLimit, attrsOnly ? 'T' : 'F');
  FilterNode filter;
  switch (ReadFilter(reader, filter)) {
    case FilterRead::Ok:
      break;
    case FilterRead::Malformed:
      return false;
    case FilterRead::TooComplex:
      // The message itself was whole: refuse the search, keep the session.
      out.responses.push_back(Message(messageId, Result(kIdSearchDone, kLdapProtocolError, kFilterTooComplex)));
      return true;
  }
  BerElement list;
  if (!reader.ReadElement(list)) return false;
  if (list.tag != kBerSequence) {
    Log(3, kLogAttributesTag, list.tag);
    return false;
  }
  std::vector<std::string> attributes;
  BerReader names(list.content, session_, list.offset);
  while (!names.AtEnd()) {
    BerElement a;
    if (!names.ReadElement(a)) {
      Log(-1, kLogAttributeOverflow, static_cast<uint32_t>(names.Remaining()));
      return false;
    }
    attributes.emplace_back(a.content);
    Log(3, kLogSearchAttribute, attributes.back().c_str());
  }
  if (searchV3_ && base.empty() && scope == kScopeBase) {
    RootEntry(filter, attributes, attrsOnly != 0, messageId, out);
    return true;
  }
  // Version 3 selectors: "*" all user attributes, "1.1" none, "+" the
  // operational ones (users have none).
  bool allUser = false;
  std::vector<std::string> named;
  for (const std::string& a : attributes) {
    if (searchV3_ && a == "*") {
      allUser = true;
    } else if (!(searchV3_ && (a == "1.1" || a == "+"))) {
      named.push_back(a);
    }
  }
  if (attributes.empty()) named = {"cn", "mail", "ou"};
  const int32_t limit = searchV3_ && sizeLimit > 0 ? sizeLimit : 0;

  auto users = GetUsers();
  int32_t code = kLdapSuccess;
  try {
    const UserRecord* only = nullptr;
    if (!base.empty()) {
      for (const UserRecord& u : users->Records())
        if (u.UserId == base) only = &u;
    }
    int32_t sent = 0;
    for (const UserRecord& u : users->Records()) {
      if (only && &u != only) continue;
      EntryValues values(u);
      auto value = [&values](std::string_view a) { return values.Value(a, true); };
      if (!EvaluateFilter(filter, value)) continue;
      if (limit != 0 && sent == limit) {
        Log(3, kLogSizeLimit, limit);
        code = kLdapSizeLimitExceeded;
        break;
      }
      ++sent;
      Log(3, kLogFoundMatch, u.UserId.c_str());
      std::vector<std::string> types = named;
      if (allUser) {
        std::vector<std::string> more = AllUserAttributes(values, named);
        types.insert(types.end(), more.begin(), more.end());
      }
      std::string pairs;
      const std::string name = BerString(u.UserId);
      for (const std::string& a : types) {
        std::string v = attrsOnly ? std::string() : values.Value(a, false);
        if (v.size() > kLdapValueMax) v.resize(kLdapValueMax);
        std::string pair = AttributePair(a, {v});
        if (name.size() + pairs.size() + pair.size() + 16 > kLdapEntryMax) break;
        pairs += pair;
      }
      std::string entry = BerConstructed(kIdSearchEntry, name + BerConstructed(kIdSequence, pairs));
      out.responses.push_back(Message(messageId, entry));
    }
  } catch (const std::bad_alloc&) {
    out.responses.clear();
    const int32_t busy = acceptV3_ ? kLdapBusy : kLdapOperationsError;
    out.responses.push_back(Message(messageId, Result(kIdSearchDone, busy, kOutOfMemory)));
    return true;
  }
  out.responses.push_back(Message(messageId, Result(kIdSearchDone, code,
                                                    code == kLdapSuccess ? kQueryFinished : kSizeLimitExceeded)));
  return true;
}

}  // namespace qelta
