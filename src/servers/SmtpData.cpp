// SmtpData - data line reader, header state machine and Message-Id.
//
// Header fields are noted (From, Subject, Message-Id, priority) when they
// are complete, that is after unfolding, so a folded Subject is recorded
// whole and a From whose address sits on a continuation line is still found.
#include "servers/SmtpData.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/Log.h"
#include "core/StringTable.h"
#include "router/AddressParser.h"
#include "router/HeaderRewrite.h"
#include "router/QueueFile.h"
#include "servers/SmtpCommands.h"
#include "servers/SmtpReplies.h"

namespace qelta {

namespace {

constexpr char kServerName[] = "SMTP";

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

bool SameField(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Splits one value line into pieces of at most kSmtpHeaderLineMax at blanks.
// A single word longer than that is kept whole: cutting it would change it.
void Fold(std::string_view text, std::vector<std::string_view>& out) {
  while (text.size() > kSmtpHeaderLineMax) {
    size_t cut = text.find_last_of(" \t", kSmtpHeaderLineMax);
    if (cut == std::string_view::npos || cut == 0) {
      cut = text.find_first_of(" \t", kSmtpHeaderLineMax);
      if (cut == std::string_view::npos) break;
    }
    out.push_back(text.substr(0, cut));
    text = text.substr(cut);
    while (!text.empty() && IsSpaceOrTab(text.front())) text.remove_prefix(1);
  }
  out.push_back(text);
}

}  // namespace

void SmtpDataLineReader::Begin(bool swallowLf) {
  line_.clear();
  length_ = 0;
  crlf_ = false;
  pendingCr_ = false;
  swallowLf_ = swallowLf;
  complete_ = false;
}

void SmtpDataLineReader::Append(const uint8_t* data, size_t size) {
  length_ += size;
  if (line_.size() >= kSmtpDataLineMax) return;
  line_.append(reinterpret_cast<const char*>(data), std::min(size, kSmtpDataLineMax - line_.size()));
}

size_t SmtpDataLineReader::Feed(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (complete_) {
    line_.clear();
    length_ = 0;
    crlf_ = false;
    complete_ = false;
  }
  size_t taken = 0;
  if (swallowLf_) {
    swallowLf_ = false;
    if (data[0] == '\n') taken = 1;
  }
  const uint8_t* run = data + taken;
  const size_t left = size - taken;
  const auto* lf = static_cast<const uint8_t*>(std::memchr(run, '\n', left));
  const size_t runLength = lf ? size_t(lf - run) : left;
  if (runLength > 0) {
    // A CR counts only directly before LF; one held from the last run that
    // turned out not to be is data.
    if (pendingCr_) {
      static const uint8_t cr = '\r';
      Append(&cr, 1);
    }
    pendingCr_ = run[runLength - 1] == '\r';
    Append(run, pendingCr_ ? runLength - 1 : runLength);
  }
  if (lf == nullptr) return size;
  crlf_ = pendingCr_;
  pendingCr_ = false;
  complete_ = true;
  return taken + runLength + 1;
}

std::vector<SmtpPriorityRule> ParsePriorityRules(std::string_view setting) {
  std::vector<SmtpPriorityRule> rules;
  while (!setting.empty()) {
    size_t end = setting.find_first_of("\r\n");
    std::string_view entry = setting.substr(0, end);
    setting = end == std::string_view::npos ? std::string_view() : setting.substr(end + 1);
    if (TrimBlanks(entry).empty()) continue;
    SmtpPriorityRule rule;
    size_t colon = entry.find(':');
    rule.name = TrimBlanks(entry.substr(0, colon));
    if (colon != std::string_view::npos) rule.value = TrimBlanks(entry.substr(colon + 1));
    if (!rule.name.empty()) rules.push_back(std::move(rule));
  }
  return rules;
}

SmtpHeaderWriter::SmtpHeaderWriter(SmtpMessageSink& sink, std::string messageId,
                                   std::vector<SmtpPriorityRule> priority, int32_t session)
    : sink_(sink), messageId_(std::move(messageId)), priority_(std::move(priority)), session_(session) {}

void SmtpHeaderWriter::Write(std::string_view text) {
  if (ok_ && !sink_.Write(text)) ok_ = false;
}

void SmtpHeaderWriter::Line(std::string_view line, uint64_t length) {
  if (!inHeader_) {
    // Stored as sent: readers of message files go by length, not by NUL.
    Write(line);
    Write("\r\n");
    bodySize_ += length;
    return;
  }
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty()) {
    EndHeader();
    return;
  }
  if (IsSpaceOrTab(line.front())) {
    // A continuation line with no field to continue has nothing to join.
    if (!pending_) return;
    // A value past the bound is not cut: the message is refused whole.
    if (pendingValue_.size() + 1 + trimmed.size() > kSmtpHeaderValueMax) {
      tooLong_ = true;
      return;
    }
    if (!pendingValue_.empty()) pendingValue_ += ' ';
    pendingValue_.append(trimmed);
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  FlushPending();
  pendingName_ = TrimBlanks(line.substr(0, colon));
  pendingValue_ = TrimBlanks(line.substr(colon + 1));
  if (pendingValue_.size() > kSmtpHeaderValueMax) {
    tooLong_ = true;
    pendingValue_.clear();
  }
  pending_ = true;
}

void SmtpHeaderWriter::BodyRun(std::string_view text, uint64_t length) {
  Write(text);
  bodySize_ += length;
}

void SmtpHeaderWriter::Finish() {
  if (inHeader_) EndHeader();
}

void SmtpHeaderWriter::EndHeader() {
  FlushPending();
  if (!messageIdSeen_) {
    char line[256];
    std::snprintf(line, sizeof line, smtp::kMessageIdLine, messageId_.c_str());
    Write(line);
  }
  Write("\r\n");
  inHeader_ = false;
}

void SmtpHeaderWriter::FlushPending() {
  if (!pending_) return;
  pending_ = false;
  NoteField(pendingName_, pendingValue_);
  WriteField(pendingName_, std::move(pendingValue_));
  pendingName_.clear();
  pendingValue_.clear();
}

void SmtpHeaderWriter::NoteField(const std::string& name, const std::string& value) {
  if (SameField(name, "From")) {
    // A From without an address leaves the sender as MAIL FROM gave it.
    std::string address = GetFirstAddrSpec(value, true);
    if (!address.empty()) from_ = std::move(address);
  } else if (SameField(name, "Subject")) {
    hasSubject_ = true;
    subject_ = value;
  } else if (SameField(name, "Message-Id")) {
    messageIdSeen_ = true;
  }
  for (const SmtpPriorityRule& rule : priority_) {
    if (!SameField(name, rule.name)) continue;
    if (rule.value.empty() ? !value.empty() : ContainsNoCase(value, rule.value)) {
      LogSession(2, kServerName, session_, smtp::kLogPriority);
      prioritySeen_ = true;
      break;
    }
  }
}

void SmtpHeaderWriter::WriteField(const std::string& name, std::string value) {
  AddDefaultDomainToHeader(name, value);
  for (const std::string& line : HeaderFieldLines(name, value)) Write(line);
}

std::vector<std::string> HeaderFieldLines(std::string_view name, std::string_view value) {
  std::vector<std::string_view> pieces;
  bool firstPart = true;
  while (true) {
    size_t lf = value.find('\n');
    // A further line keeps its own leading blank after the indentation (an
    // address the rewrite left alone keeps the space after its comma).
    std::string_view part = value.substr(0, lf);
    while (!part.empty() && (part.back() == '\r' || IsSpaceOrTab(part.back()))) part.remove_suffix(1);
    // An empty further line would read as the end of the header.
    if (firstPart || !part.empty()) Fold(part, pieces);
    firstPart = false;
    if (lf == std::string_view::npos) break;
    value = value.substr(lf + 1);
  }
  const std::string indent(name.size() < 20 ? name.size() + 2 : 8, ' ');
  std::vector<std::string> lines;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string line;
    if (i == 0) {
      line.append(name.substr(0, 100));
      line += ": ";
    } else {
      line = indent;
    }
    line.append(pieces[i]);
    line += "\r\n";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string MakeSmtpMessageId(const LocalTime& now, int32_t session, uint32_t messageCount,
                              uint32_t volumeSerial, std::string_view host) {
  const char* version = StringTableText(smtp::kVersionStringId);
  std::string hostText(host.substr(0, 100));
  char id[320];
  std::snprintf(id, sizeof id, smtp::kMessageId, version ? version : "", now.year, now.month, now.day,
                now.hour, now.minute, now.second, now.millisecond, uint32_t(session), messageCount,
                volumeSerial, hostText.c_str());
  return id;
}

uint32_t VolumeSerialNumber(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.empty() ? "." : dir.c_str(), &st) != 0) return 0;
  return uint32_t(st.f_fsid & 0xFFFFFFFFu);
}

}  // namespace qelta
