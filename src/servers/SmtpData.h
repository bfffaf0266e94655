// SmtpData - the message text of an SMTP DATA command, on its way into the
// queue file.
//
// SmtpDataLineReader cuts the received bytes into lines, taking them a run
// at a time (memchr for the LF) so a large message costs no call per byte;
// a byte fed alone and the same bytes fed in one block give the same lines.
// Only LF ends a
// line; it records whether CR came just before, because the message ends
// only at CR LF "." CR LF: a "." line reached through a bare LF is data
// (otherwise a second message could be smuggled past a server that reads
// line ends differently). A CR anywhere else is kept as data, as are NULs:
// the message is stored as it was sent.
//
// SmtpHeaderWriter is the header state machine: it unfolds continuation
// lines, gives bare addresses the default domain, notes From, Subject,
// Message-Id and priority fields, adds a Message-Id when there is none, and
// writes the header and body lines to a sink. Neither touches a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace qelta {

// The longest data line taken. Lines are stored whole; a message with a
// longer line is refused whole (nothing of it is stored), never cut.
inline constexpr size_t kSmtpDataLineMax = 1024 * 1024;
// The longest unfolded header value taken; a message with a longer one is
// refused whole rather than stored cut.
inline constexpr size_t kSmtpHeaderValueMax = 1024 * 1024;
// A written header line holds at most this much of its value.
inline constexpr size_t kSmtpHeaderLineMax = 1000;

class SmtpDataLineReader {
 public:
  // Starts a message. swallowLf: the DATA line ended at a CR, so an LF that
  // arrives first is the rest of that line end.
  void Begin(bool swallowLf);
  // Feeds one byte; true when it completed a line.
  bool Push(uint8_t c) { return Feed(&c, 1) == 1 && complete_; }
  // Feeds bytes up to the end of the next line: the count taken (all of
  // them when no line was completed). Line() is then valid when Complete().
  size_t Feed(const uint8_t* data, size_t size);
  bool Complete() const { return complete_; }
  // The completed line without its line end (cut to kSmtpDataLineMax).
  const std::string& Line() const { return line_; }
  // The line's length as received; above Line().size() when it was too long.
  uint64_t Length() const { return length_; }
  bool EndedWithCrLf() const { return crlf_; }
  // No part of a line is held: the next byte fed begins a line.
  bool AtLineStart() const { return !swallowLf_ && (complete_ || (length_ == 0 && !pendingCr_)); }

 private:
  std::string line_;
  uint64_t length_ = 0;
  bool crlf_ = false;
  bool pendingCr_ = false;
  bool swallowLf_ = false;
  bool complete_ = false;

  void Append(const uint8_t* data, size_t size);
};

// A priority rule: a header name and a text its value must contain ("" = any).
struct SmtpPriorityRule {
  std::string name;
  std::string value;
};
// The rules of the Priority setting: one "name:value" per line.
std::vector<SmtpPriorityRule> ParsePriorityRules(std::string_view setting);

// Where the message lines go (each given with its CR LF).
class SmtpMessageSink {
 public:
  virtual ~SmtpMessageSink() = default;
  virtual bool Write(std::string_view text) = 0;
};

class SmtpHeaderWriter {
 public:
  // messageId: written when the header brings none. session: for the log.
  SmtpHeaderWriter(SmtpMessageSink& sink, std::string messageId,
                   std::vector<SmtpPriorityRule> priority, int32_t session);

  // One data line: the end-of-message line excluded, a leading "." already
  // removed. length: the line's length as received.
  void Line(std::string_view line, uint64_t length);
  // Body lines stored as they came, each with its CR LF, none the final dot
  // line or "."-stuffed: text holds them whole, length the sum of their
  // lengths without line ends. Only after the header.
  void BodyRun(std::string_view text, uint64_t length);
  // The end of the message: completes a header section still open.
  void Finish();

  bool InHeader() const { return inHeader_; }
  bool Ok() const { return ok_; }
  // The first address of the From field; "" when it had none.
  const std::string& FromAddress() const { return from_; }
  // The Subject field's value; empty when there was none.
  bool HasSubject() const { return hasSubject_; }
  const std::string& Subject() const { return subject_; }
  bool PrioritySeen() const { return prioritySeen_; }
  // A header value was longer than kSmtpHeaderValueMax.
  bool TooLong() const { return tooLong_; }
  // Sum of the body lines' lengths, without line ends.
  uint64_t BodySize() const { return bodySize_; }

 private:
  void EndHeader();
  void FlushPending();
  void NoteField(const std::string& name, const std::string& value);
  void WriteField(const std::string& name, std::string value);
  void Write(std::string_view text);

  SmtpMessageSink& sink_;
  std::string messageId_;
  std::vector<SmtpPriorityRule> priority_;
  int32_t session_;
  bool inHeader_ = true;
  bool ok_ = true;
  bool pending_ = false;
  std::string pendingName_;
  std::string pendingValue_;
  bool messageIdSeen_ = false;
  std::string from_;
  bool hasSubject_ = false;
  std::string subject_;
  bool prioritySeen_ = false;
  bool tooLong_ = false;
  uint64_t bodySize_ = 0;
};

// The lines a header field is written as: the value split at its line feeds
// (the default-domain rewrite puts one address per line), each line folded
// at blanks so no line holds more than kSmtpHeaderLineMax of the value,
// unless a single word is longer: that is kept whole on a line of its own.
std::vector<std::string> HeaderFieldLines(std::string_view name, std::string_view value);

// "<QELTA1.2.5.YYYYMMDDhhmmss.mmm.session.count.serial@host>".
std::string MakeSmtpMessageId(const LocalTime& now, int32_t session, uint32_t messageCount,
                              uint32_t volumeSerial, std::string_view host);
// The volume serial number of the file system holding dir (low 32 bits of
// its file-system id); 0 when it cannot be read.
uint32_t VolumeSerialNumber(const std::string& dir);

}  // namespace qelta
