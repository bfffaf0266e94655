// LdapSession - the LDAP server's protocol engine: one whole request in,
// the encoded responses out, apart from the socket.
//
// Requests: bind (any credentials; version 0-2 accepted, 3 too when the
// LdapAcceptVersion3 setting is on), unbind, search, abandon. Every user
// is one entry named by its id. A user's directory data is read once per
// search, under UserDataLock for that read only; the entries are handed
// back to be sent with no lock held. A malformed request ends the session
// after its log line; nothing is answered to it. A filter past the caps is
// answered with protocolError and the session goes on.
//
// With the version 3 setting, and unless the client bound as version 2,
// the engine also honours the size limit, the
// "*" and "1.1" attribute selectors and a base search of the empty name
// (the root entry, which names the versions and the naming context),
// ignores non-critical controls and refuses critical ones with
// unavailableCriticalExtension, and answers extended requests: WhoAmI
// (anonymous: credentials are never checked), everything else refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

class BerReader;
struct FilterNode;

// The result codes sent.
inline constexpr int32_t kLdapSuccess = 0;
inline constexpr int32_t kLdapOperationsError = 1;
inline constexpr int32_t kLdapProtocolError = 2;
inline constexpr int32_t kLdapSizeLimitExceeded = 4;
inline constexpr int32_t kLdapUnavailableCriticalExtension = 12;
inline constexpr int32_t kLdapBusy = 51;
inline constexpr int32_t kLdapUnavailable = 52;

// Longest value sent for one attribute, and the most an entry may carry:
// attributes that would pass it are left out of the entry.
inline constexpr size_t kLdapValueMax = 1000;
inline constexpr size_t kLdapEntryMax = 10240;

struct LdapOutcome {
  bool endSession = false;
  std::vector<std::string> responses;  // whole encoded messages, in order
  // Bytes of the request (offsets within it) not to show in a trace: the
  // credentials of a bind.
  size_t secretBegin = 0;
  size_t secretEnd = 0;
};

class LdapSession {
 public:
  LdapSession(int32_t session, bool acceptVersion3)
      : session_(session), acceptV3_(acceptVersion3), searchV3_(acceptVersion3) {}

  // message: the content of one LDAPMessage SEQUENCE (the outer identifier
  // and length already read and checked).
  LdapOutcome HandleMessage(std::string_view message);

  // The value of an attribute of a user, for results (forFilter false) or
  // for filters.
  static std::string AttributeValue(const UserRecord& user, std::string_view attribute, bool forFilter);

 private:
  void OnBind(std::string_view op, size_t opOffset, int32_t messageId, LdapOutcome& out);
  bool OnSearch(std::string_view op, size_t opOffset, int32_t messageId, LdapOutcome& out);
  bool OnExtended(std::string_view op, size_t opOffset, int32_t messageId, LdapOutcome& out);
  // The controls after the operation; critical is set when one asks to be
  // understood. False when they cannot be read.
  bool ReadControls(BerReader& reader, bool& critical);
  void RootEntry(const FilterNode& filter, const std::vector<std::string>& attributes,
                 bool attrsOnly, int32_t messageId, LdapOutcome& out);
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  int32_t session_;
  bool acceptV3_;
  // Searches follow version 3 (with the setting) unless the client bound
  // as version 2 or older; version 3 clients need not bind at all.
  bool searchV3_;
};

// The outer LDAPMessage identifier must be a SEQUENCE.
bool CheckLdapMessageTag(uint32_t tag, int32_t session);

}  // namespace qelta
