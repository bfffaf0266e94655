// SmtpCommands - the command recognition table and address extraction.
#include "servers/SmtpCommands.h"

#include <strings.h>

namespace qelta {

namespace {

struct CommandText {
  const char* text;
  bool prefix;  // else the whole line
  SmtpVerb verb;
};

// The first match wins. No entry begins another, so the order is free; an added entry that does
// begin another would make it matter. A bare "HELO" lacks the space and comes out as Unknown.
constexpr CommandText kCommands[] = {
    {"HELO ", true, SmtpVerb::Helo},       {"MAIL FROM:", true, SmtpVerb::Mail},
    {"RCPT TO:", true, SmtpVerb::Rcpt},    {"QUIT", false, SmtpVerb::Quit},
    {"NOOP", false, SmtpVerb::Noop},       {"RSET", false, SmtpVerb::Rset},
    {"DATA", false, SmtpVerb::Data},
    {"EHLO ", true, SmtpVerb::Ehlo},       {"STARTTLS", false, SmtpVerb::StartTls},
    {"AUTH ", true, SmtpVerb::Auth},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The argument is a view into line, so it is valid only as long as the caller's buffer is.
SmtpCommand ParseSmtpCommand(std::string_view line) {
  if (line.empty()) return {SmtpVerb::Empty, {}};
  for (const CommandText& c : kCommands) {
    std::string_view text(c.text);
    // With the lengths equal, the prefix test amounts to a comparison of the whole line without
    // case.
    if (c.prefix ? StartsWithNoCase(line, text)
                 : (line.size() == text.size() && StartsWithNoCase(line, text))) {
      // "MAIL FROM:<a@b>" leaves "<a@b>"; a whole-line command leaves an empty argument.
      return {c.verb, line.substr(text.size())};
    }
  }
  return {SmtpVerb::Unknown, line};
}

SmtpAddress ExtractSmtpAddress(std::string_view argument, bool forMail) {
  SmtpAddress out;
  size_t open = argument.find('<');
  if (open == std::string_view::npos) {
    out.bracketed = false;
    out.address = TrimBlanks(argument);
    return out;
  }
  // Searching from behind the "<" keeps an earlier ">" from matching. Whatever follows the closing
  // one, such as "SIZE=100", is dropped.
  size_t close = argument.find('>', open + 1);
  if (close != std::string_view::npos) {
    out.address = argument.substr(open + 1, close - open - 1);
  } else if (forMail) {
    out.address = argument.substr(open + 1);
  }
  // A RCPT without ">" gets here with an empty address, which SmtpAddressUsable refuses for RCPT.
  return out;
}

namespace {

// Characters of an unquoted local part (RFC 5322 atext and "."); bytes
// above 127 are let through for UTF-8 names.
bool LocalChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(char(c)) != std::string_view::npos;
}

bool DomainUsable(std::string_view domain) {
  // The size test keeps a lone "[" from serving as both brackets.
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    for (char c : domain.substr(1, domain.size() - 2))
      if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']' || c == '\\') return false;
    return domain.size() > 2;
  }
  // Only one trailing dot is dropped: "host." passes, while "host.." keeps a dot and fails on its
  // empty last label.
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return false;
  // Counts the characters since the last dot, so that ".a" and "a..b" are refused at the dot that
  // closes an empty label.
  size_t label = 0;
  for (char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '_'))
      return false;
    ++label;
  }
  return label > 0;
}

}  // namespace

bool SmtpAddressUsable(std::string_view address, bool forMail) {
  if (address.empty()) return forMail;
  // A source route ("@a,@b:user@host") names the mailbox after its colon.
  if (address.front() == '@') {
    size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    address.remove_prefix(colon + 1);
  }
  // Both branches below leave i just past the local part, where the end of the text or an "@" must
  // follow.
  size_t i = 0;
  if (!address.empty() && address.front() == '"') {
    for (i = 1; i < address.size() && address[i] != '"'; ++i) {
      // Steps over the escaped character, so \" does not close the quoted part. A backslash at the
      // very end takes i beyond the size, hence the >= below.
      if (address[i] == '\\') ++i;
      else if (static_cast<unsigned char>(address[i]) < ' ') return false;
    }
    if (i >= address.size()) return false;
    ++i;
  } else {
    while (i < address.size() && address[i] != '@') {
      if (!LocalChar(static_cast<unsigned char>(address[i]))) return false;
      ++i;
    }
    // Also refuses a source route with nothing after its colon, for MAIL too.
    if (i == 0) return false;
  }
  if (i == address.size()) return true;  // a bare name
  // Reached only after a quoted part, as in "a"b@host; the unquoted loop stops at "@" or the end.
  if (address[i] != '@') return false;
  // A second "@" fails here, as it is no domain character.
  return DomainUsable(address.substr(i + 1));
}

bool IsSmtpAuthLine(std::string_view line) {
  // The character after the word is checked so that "AUTHX" is not taken for AUTH. A bare "AUTH"
  // counts, though ParseSmtpCommand calls it Unknown.
  return StartsWithNoCase(line, "AUTH") && (line.size() == 4 || line[4] == ' ' || line[4] == '\t');
}

std::string SmtpMaskForTrace(std::string_view line) {
  if (!IsSmtpAuthLine(line)) return std::string(line);
  size_t i = 4;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;  // the mechanism
  size_t rest = i;
  while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
  // Nothing but blanks after the mechanism, so there is nothing to mask.
  if (rest == line.size()) return std::string(line);
  // "AUTH PLAIN abc" has i at 10, the end of the mechanism, and becomes "AUTH PLAIN ****"; the
  // fixed mask does not show the secret's length.
  return std::string(line.substr(0, i)) + " ****";
}

}  // namespace qelta
