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

constexpr CommandText kCommands[] = {
    {"HELO ", true, SmtpVerb::Helo},       {"MAIL FROM:", true, SmtpVerb::Mail},
    {"RCPT TO:", true, SmtpVerb::Rcpt},    {"QUIT", false, SmtpVerb::Quit},
    {"NOOP", false, SmtpVerb::Noop},       {"RSET", false, SmtpVerb::Rset},
    {"DATA", false, SmtpVerb::Data},
    {"EHLO ", true, SmtpVerb::Ehlo},       {"STARTTLS", false, SmtpVerb::StartTls},
    {"AUTH ", true, SmtpVerb::Auth},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && Lower(text[i + j]) == Lower(part[j])) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

SmtpCommand ParseSmtpCommand(std::string_view line) {
  if (line.empty()) return {SmtpVerb::Empty, {}};
  for (const CommandText& c : kCommands) {
    std::string_view text(c.text);
    if (c.prefix ? StartsWithNoCase(line, text)
                 : (line.size() == text.size() && StartsWithNoCase(line, text))) {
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
  size_t close = argument.find('>', open + 1);
  if (close != std::string_view::npos) {
    out.address = argument.substr(open + 1, close - open - 1);
  } else if (forMail) {
    out.address = argument.substr(open + 1);
  }
  return out;
}

}  // namespace qelta
