// ParseTexts - the log texts of address parsing and queue-file reading, in
// one place so they can be checked against each other.
#pragma once

namespace qelta::parse_texts {

// Level 3 unless noted.
inline constexpr char kRecordedComment[] = "Recorded Addr Comment \"%.100s\"\n";
inline constexpr char kInvalidRoute[] = "Invalid Route in header\n";   // level 0
// Each "%.100s" stops after 100 characters, so a longer address or comment appears cut in the log.
// The argument has to be a char pointer; a std::string_view must be copied into a string first.
inline constexpr char kFoundAddressSpec[] = "Found Address Spec - \"%.100s\"\n";

// Single-address routing.
inline constexpr char kSingleBadServer[] = "GetAddrSpecSingleAddress - iMailServer = %d\n";  // -1
// Unlike the name texts around it, this one and kSingleBadServer take an int, so the argument type
// must change together with the conversion.
inline constexpr char kSingleNotSingle[] =
    "GetAddrSpecSingleAddress - iMailServer %d - not SingleAddress routing!\n";  // 255
inline constexpr char kFoundComment[] = "Found 'Comment' - %.100s\n";             // 2
inline constexpr char kFoundInnerComment[] = "Found 'Comment' in <> - %.100s\n";  // 2
inline constexpr char kCommentValid[] = "'Comment' is valid address\n";           // 2
inline constexpr char kUsingInner[] = "Routing: Using Internal Comment \"%.100s\"\n";  // 2
inline constexpr char kUsingComment[] = "Routing: Using Comment \"%.100s\"\n";         // 2
inline constexpr char kUsingText[] = "Routing: Using Text \"%.100s\"\n";               // 2
inline constexpr char kUsingAddrSpec[] =
    "Routing: Using AddrSpec \"%.100s\" because no better name found\n";  // 2
inline constexpr char kNotLocalAddrSpec[] =
    "Routing: Not local AddrSpec \"%.100s\", so return AddrSpec in case it's mapped to a local name\n";  // 2

// Rewriters.
inline constexpr char kParsingAddrSpec[] = "Parsing AddrSpec \"%.100s\"\n";
inline constexpr char kResultingAddrSpec[] = "Resulting AddrSpec \"%.100s\"\n";
inline constexpr char kAddDefaultDomain[] = "Add default domain to %.100s\n";
inline constexpr char kNoLocalUser[] = "MapReplyAddress - nonexistant local user %.100s\n";
// Two strings, each cut to 100 characters on its own, so a long first one cannot push the second
// off the line.
inline constexpr char kMapReply[] = "MapReplyAddress %.100s -> %.100s\n";
inline constexpr char kMapReplyOnly[] = "MapReplyAddressOnly %.100s -> %.100s\n";

// Queue files (level -1), with the reader's name.
inline constexpr char kBadRemoteType[] = "Bad Remote FileType in %s\n";
// Names the type found, not the type stated: SkipToMessageText picks this text when the reader
// stated Remote and the file proved Local, and kBadRemoteType in the reverse case.
inline constexpr char kBadLocalType[] = "Bad Local FileType in %s\n";

}  // namespace qelta::parse_texts
