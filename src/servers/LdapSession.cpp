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

constexpr uint8_t kIdSequence = 0x30;
constexpr uint8_t kIdSet = 0x31;
constexpr uint8_t kIdInteger = 0x02;
constexpr uint8_t kIdEnumerated = 0x0A;
constexpr uint8_t kIdBindResponse = 0x61;
constexpr uint8_t kIdSearchEntry = 0x64;
constexpr uint8_t kIdSearchDone = 0x65;

std::string Message(int32_t messageId, std::string_view op) {
  return BerConstructed(kIdSequence, BerInteger(kIdInteger, messageId) + std::string(op));
}

std::string Result(uint8_t identifier, int32_t code, std::string_view text) {
  return BerConstructed(identifier, BerInteger(kIdEnumerated, code) + BerString("") + BerString(text));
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
  if (EqualsNoCase(attribute, "CN") || EqualsNoCase(attribute, "CommonName")) return user.UserId;
  if (EqualsNoCase(attribute, "mail")) return QualifyAddress(user.UserId);
  if (EqualsNoCase(attribute, "ou") || EqualsNoCase(attribute, "OrganizationalUnitName"))
    return user.Group;
  if (forFilter && EqualsNoCase(attribute, "objectclass")) return kObjectClassValue;
  return ReadDirectoryAttribute(user, attribute);
}

LdapOutcome LdapSession::HandleMessage(std::string_view message) {
  LdapOutcome out;
  BerReader reader(message, session_);
  int32_t messageId = 0;
  BerElement op;
  bool ok = reader.ReadInteger(kBerInteger, messageId) && reader.ReadElement(op);
  if (ok && !reader.AtEnd()) {
    // Controls after the operation are not understood.
    Log(0, kLogInvalidLength, static_cast<int32_t>(op.content.size()),
        static_cast<int32_t>(op.content.size() + reader.Remaining()));
    ok = false;
  }
  if (!ok) {
    Log(0, "%s", kLogAbortStart);
    out.endSession = true;
    return out;
  }
  Log(3, kLogRequest, static_cast<int32_t>(op.tag), messageId, static_cast<int32_t>(op.content.size()));
  const uint32_t operation = op.tag & ~kBerClassMask;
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
    out.responses.push_back(Message(messageId, Result(kIdBindResponse, kLdapSuccess, kBindOk)));
    return;
  }
  Log(0, kLogUnsupportedVersion, version);
  // A version 3 client reads code 1 as "operations error"; RFC 4511 answers
  // an unsupported version with protocolError.
  const int32_t code = acceptV3_ ? kLdapProtocolError : kLdapOperationsError;
  out.responses.push_back(Message(messageId, Result(kIdBindResponse, code, kUnsupportedVersion)));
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
  if (!ReadFilter(reader, filter)) return false;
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
  if (attributes.empty()) attributes = {"cn", "mail", "ou"};

  auto users = GetUsers();
  try {
    std::lock_guard<std::recursive_mutex> userData(UserDataLock());
    const UserRecord* only = nullptr;
    if (!base.empty()) {
      for (const UserRecord& u : users->Records())
        if (u.UserId == base) only = &u;
    }
    for (const UserRecord& u : users->Records()) {
      if (only && &u != only) continue;
      auto value = [&u](std::string_view a) { return AttributeValue(u, a, true); };
      if (!EvaluateFilter(filter, value)) continue;
      Log(3, kLogFoundMatch, u.UserId.c_str());
      std::string pairs;
      const std::string name = BerString(u.UserId);
      for (const std::string& a : attributes) {
        std::string v = attrsOnly ? std::string() : AttributeValue(u, a, false);
        if (v.size() > kLdapValueMax) v.resize(kLdapValueMax);
        std::string pair = BerConstructed(kIdSequence, BerString(a) + BerConstructed(kIdSet, BerString(v)));
        if (name.size() + pairs.size() + pair.size() + 16 > kLdapEntryMax) break;
        pairs += pair;
      }
      std::string entry = BerConstructed(kIdSearchEntry, name + BerConstructed(kIdSequence, pairs));
      out.responses.push_back(Message(messageId, entry));
    }
  } catch (const std::bad_alloc&) {
    out.responses.clear();
    const int32_t code = acceptV3_ ? kLdapBusy : kLdapOperationsError;
    out.responses.push_back(Message(messageId, Result(kIdSearchDone, code, kOutOfMemory)));
    return true;
  }
  out.responses.push_back(Message(messageId, Result(kIdSearchDone, kLdapSuccess, kQueryFinished)));
  return true;
}

}  // namespace qelta
