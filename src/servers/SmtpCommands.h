// SmtpCommands - recognising an SMTP command line and taking its address.
//
// Commands are recognised on the whole line without case: "HELO " (with its
// space), "MAIL FROM:" and "RCPT TO:" as prefixes, "QUIT", "NOOP", "RSET"
// and "DATA" only as the whole line, so "QUIT " is not QUIT; the extensions
// EHLO, STARTTLS and AUTH alike. Nothing here
// touches a socket or a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/NoCase.h"

namespace qelta {

enum class SmtpVerb : uint32_t {
  Helo = 0, Mail, Rcpt, Quit, Noop, Rset, Data,
  // Extensions: "EHLO " as a prefix, "STARTTLS" as the whole line, "AUTH "
  // as a prefix (the mechanism and any initial response follow).
  Ehlo, StartTls, Auth,
  Unknown, Empty
};
inline constexpr uint32_t kSmtpVerbCount = uint32_t(SmtpVerb::Unknown);

struct SmtpCommand {
  SmtpVerb verb = SmtpVerb::Unknown;
  std::string_view argument;  // the text after the recognised prefix
};

SmtpCommand ParseSmtpCommand(std::string_view line);

// The address of a MAIL FROM or RCPT TO argument: the text between the
// first "<" and the next ">". Without "<" the whole argument trimmed of
// spaces, tabs, CR and LF (bracketed is false); with "<" but no ">", MAIL
// takes everything after "<" and RCPT an empty address.
struct SmtpAddress {
  std::string address;
  bool bracketed = true;
};
SmtpAddress ExtractSmtpAddress(std::string_view argument, bool forMail);

// True when an address can be delivered somewhere: a bare name, or one
// local part and one domain (a dotted name, trailing dot allowed, or an
// address literal). The empty sender "<>" is accepted for MAIL only.
bool SmtpAddressUsable(std::string_view address, bool forMail);

// A line whose first word is AUTH (its argument is a secret).
bool IsSmtpAuthLine(std::string_view line);
// The line as the trace shows it: AUTH keeps its mechanism, the rest is
// masked; any other line as it is.
std::string SmtpMaskForTrace(std::string_view line);

// Spaces, tabs, CR and LF removed from both ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace qelta
