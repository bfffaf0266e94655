// BerReader - the small subset of BER (X.690) the LDAP server reads.
//
// An identifier is read as one number, class x 2^30 + tag number, the
// constructed bit ignored; a tag number of 31 takes the next octet (one
// only). Lengths are the short form or 0x81-0x84 and up to four octets.
// Everything else is refused: the indefinite form 0x80, more than four
// length octets, a tag number continued past one octet, and any element
// longer than what is left of its parent. Readers work on bytes already in
// memory (a whole message, at most kLdapMessageMax), so a bad length can
// never make them read past their data or allocate for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelta {

inline constexpr uint32_t kBerUniversal = 0;
inline constexpr uint32_t kBerApplication = 1u << 30;
inline constexpr uint32_t kBerContext = 2u << 30;
inline constexpr uint32_t kBerClassMask = 3u << 30;

inline constexpr uint32_t kBerBoolean = 1;
inline constexpr uint32_t kBerInteger = 2;
inline constexpr uint32_t kBerOctetString = 4;
inline constexpr uint32_t kBerEnumerated = 10;
inline constexpr uint32_t kBerSequence = 16;
inline constexpr uint32_t kBerSet = 17;

// The longest message accepted: far above any real request, far below
// anything that would hurt.
inline constexpr uint32_t kLdapMessageMax = 64 * 1024;

// Reads an identifier and a length from next(). False (with the log line
// written for session) on a refused form or when next() fails; a failure
// of next() sets *streamFailed when given.
bool ReadBerHeader(const std::function<bool(uint8_t&)>& next, uint32_t& tag, uint32_t& length,
                   int32_t session, bool* streamFailed = nullptr);

struct BerElement {
  uint32_t tag = 0;
  std::string_view content;
  size_t offset = 0;  // of the content within the reader's data
};

class BerReader {
 public:
  // data: the content of the enclosing element; base: its offset within
  // the whole message (for the positions reported in elements).
  BerReader(std::string_view data, int32_t session, size_t base = 0)
      : data_(data), session_(session), base_(base) {}
  // The reader keeps a view: a temporary would be gone before the first read.
  BerReader(std::string&&, int32_t, size_t = 0) = delete;

  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  size_t Position() const { return base_ + pos_; }

  // The next element whole; its content must fit in what remains.
  bool ReadElement(BerElement& out);
  // An INTEGER, ENUMERATED or BOOLEAN of tag value expectedTag; with
  // maxOctets, one of more octets (or none) is refused.
  bool ReadInteger(uint32_t expectedTag, int32_t& out, size_t maxOctets = 0);
  bool ReadString(std::string& out);

  int32_t Session() const { return session_; }

 private:
  std::string_view data_;
  int32_t session_;
  size_t base_;
  size_t pos_ = 0;
};

// The integer of a content (big-endian, sign-extended below 4 octets).
int32_t BerIntegerValue(std::string_view content);

// Writer: each returns the element's whole encoding.
std::string BerLength(size_t length);
std::string BerInteger(uint8_t identifier, int32_t value);
std::string BerString(std::string_view text, uint8_t identifier = 0x04);
std::string BerConstructed(uint8_t identifier, std::string_view content);

}  // namespace qelta
