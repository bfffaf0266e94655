// LdapTexts - every log and reply text of the LDAP server.
#pragma once

namespace qelta::ldap_texts {

// The reply texts from here to kLogGotTag carry no line end, while the log and trace formats after
// them each close with one.
inline constexpr char kServerName[] = "LDAP";

inline constexpr char kBindOk[] = "Bind OK";
inline constexpr char kUnsupportedVersion[] = "Unsupported LDAP Version";
inline constexpr char kQueryFinished[] = "Query Finished";
inline constexpr char kOutOfMemory[] = "Out Of Memory";
inline constexpr char kObjectClassValue[] = "QELTAUser";

// Answers of the version 3 option.
inline constexpr char kFilterTooComplex[] = "Filter too complex";
inline constexpr char kSizeLimitExceeded[] = "Size Limit Exceeded";
inline constexpr char kCriticalControl[] = "Unsupported Critical Control";
inline constexpr char kUnknownExtended[] = "Unsupported Extended Request";
inline constexpr char kStartTlsUnavailable[] = "StartTLS not offered";
// Extended requests are named by dotted-decimal object identifiers; this one is the standard LDAP
// "Who am I?" operation and the next is StartTLS. A changed digit would name a different
// operation.
inline constexpr char kWhoAmIOid[] = "1.3.6.1.4.1.4203.1.11.3";
inline constexpr char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";

// Takes tag, then length, each padded to eight hex digits: a SEQUENCE tag of 0x30 prints as
// 0x00000030.
inline constexpr char kLogGotTag[] = "Got Tag 0x%08x, Length: 0x%08x\n";
inline constexpr char kLogGotInteger[] = "Got Integer 0x%08x\n";
// The precision caps the text at 100 bytes, but a shorter argument must still end in a NUL, so the
// data of a string_view cannot be passed as it is.
inline constexpr char kLogGotString[] = "Got String \"%.100s\"\n";
// Decimal here, unlike the hexadecimal tag texts: a SEQUENCE tag found where an INTEGER was due
// reads as 48 (not 2).
inline constexpr char kLogInvalidTag[] = "Invalid TAG - %d (not %d)\n";
inline constexpr char kLogInvalidLength[] = "Invalid Length %d != %d\n";
inline constexpr char kLogRequest[] = "LDAP Request %d (%d) length %d\n";
inline constexpr char kLogAbortStart[] = "Abort - during GetLDAPStart\n";
inline constexpr char kLogSocketTag[] = "Socket Error during Get-BER-Tag - %.100s\n";
inline constexpr char kLogBind[] = "Bind Request\n";
inline constexpr char kLogUnsupportedVersion[] = "Unsupported Version Number %d\n";
inline constexpr char kLogUnbind[] = "Unbind Request\n";
inline constexpr char kLogAbandon[] = "Abandon Request %d (%d)\n";
inline constexpr char kLogUnsupportedRequest[] = "Unsupported Request - 0x%08x\n";
inline constexpr char kLogSearch[] = "Search Request\n";
// Arguments go in the order base, four ints, then a single char for AttrsOnly; a string in that
// last place would be undefined behaviour. An empty base shows as Base:"".
inline constexpr char kLogQuery[] =
    "QUERY - Base:\"%.100s\" Scope:%d DerefAliases:%d SizeLimit:%d TimeLimit:%d AttrsOnly:%c\n";
inline constexpr char kLogAttributesTag[] = "Invalid Attributes tag 0x%08x\n";
inline constexpr char kLogSearchAttribute[] = "Search Attribute: %.100s\n";
inline constexpr char kLogAttributeOverflow[] = "Search Attribute length overflow - 0x%08x\n";
inline constexpr char kLogFoundMatch[] = "Found Filter Match %.100s\n";
inline constexpr char kLogFilterTag[] = "Invalid TAG during LoadFilter - 0x%08x\n";
inline constexpr char kLogFilterType[] = "Invalid Filter Type %d\n";
// AND, OR and NOT each have a matching END text below, so the log of a nested filter can be read
// as brackets.
inline constexpr char kLogAnd[] = "AND\n";
inline constexpr char kLogOr[] = "OR\n";
inline constexpr char kLogNot[] = "NOT\n";
inline constexpr char kLogAndEnd[] = "AND - END\n";
inline constexpr char kLogOrEnd[] = "OR - END\n";
inline constexpr char kLogNotEnd[] = "NOT - END\n";
// Attribute and value are capped separately, so a long attribute cannot crowd the value out of the
// line.
inline constexpr char kLogEquality[] = "Filter Equality: %.100s : %.100s\n";
inline constexpr char kLogGreater[] = "Filter Greater or Equal: %.100s : %.100s\n";
inline constexpr char kLogLess[] = "Filter Less or Equal: %.100s : %.100s\n";
inline constexpr char kLogApprox[] = "Filter Approx Match: %.100s : %.100s\n";
inline constexpr char kLogSubstringTag[] = "Invalid Substring Filter Tag1 - 0x%08x\n";
inline constexpr char kLogSubstring[] = "Filter Substring %.100s:%.100s\n";
inline constexpr char kLogSubstringOverflow[] = "Substring Filter length overflow - 0x%08x\n";
inline constexpr char kLogPresent[] = "Filter Present %.100s\n";

// Not among the given texts: the malformed forms the reader refuses.
inline constexpr char kLogBadLength[] = "Invalid Length 0x%08x (only 0x%08x left)\n";
inline constexpr char kLogBadLengthForm[] = "Invalid Length form 0x%02x\n";
inline constexpr char kLogBadTagForm[] = "Invalid TAG form 0x%02x 0x%02x\n";
inline constexpr char kLogTooLong[] = "Request too long - 0x%08x bytes\n";
inline constexpr char kLogFilterDepth[] = "Filter nested too deeply\n";
// The number is the limit itself, passed in by the caller so that the text stays true if the limit
// changes.
inline constexpr char kLogFilterNodes[] = "Filter of more than %d elements\n";
inline constexpr char kLogIntegerLength[] = "Invalid Integer length %d\n";
// No space separates the two strings, so a suffix must bring its own leading blank; without one,
// pass an empty string and not null.
inline constexpr char kLogControl[] = "Control %.100s%s\n";
inline constexpr char kLogExtended[] = "Extended Request %.100s\n";
inline constexpr char kLogSizeLimit[] = "Size Limit %d reached\n";
inline constexpr char kLogTruncated[] = "Request ends inside an element\n";

// Trace entries of LDAPSVR.LOG.
inline constexpr char kTraceGot[] = "%d: Got 0x%02x\n";
inline constexpr char kTraceSent[] = "%d: Sent 0x%02x\n";
inline constexpr char kTraceEnd[] = "%d\n";

}  // namespace qelta::ldap_texts
