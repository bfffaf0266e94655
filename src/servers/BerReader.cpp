// BerReader - the BER reader and writer of the LDAP server.
#include "servers/BerReader.h"

#include "core/Log.h"
#include "servers/LdapTexts.h"

namespace qelta {

using namespace ldap_texts;

bool ReadBerHeader(const std::function<bool(uint8_t&)>& next, uint32_t& tag, uint32_t& length,
                   int32_t session, bool* streamFailed) {
  auto get = [&](uint8_t& b) {
    if (next(b)) return true;
    if (streamFailed) *streamFailed = true;
    return false;
  };
  uint8_t id;
  if (!get(id)) return false;
  uint32_t number = id & 0x1F;
  if (number == 0x1F) {
    uint8_t more;
    if (!get(more)) return false;
    if (more & 0x80) {
      LogSession(0, kServerName, session, kLogBadTagForm, id, more);
      return false;
    }
    number = more & 0x7F;
  }
  tag = (static_cast<uint32_t>(id >> 6) << 30) | number;
  uint8_t first;
  if (!get(first)) return false;
  if (first < 0x80) {
    length = first;
  } else {
    const uint32_t octets = first & 0x7F;
    if (octets == 0 || octets > 4) {
      LogSession(0, kServerName, session, kLogBadLengthForm, first);
      return false;
    }
    length = 0;
    for (uint32_t i = 0; i < octets; ++i) {
      uint8_t b;
      if (!get(b)) return false;
      length = (length << 8) | b;
    }
  }
  LogSession(3, kServerName, session, kLogGotTag, tag, length);
  return true;
}

bool BerReader::ReadElement(BerElement& out) {
  size_t p = pos_;
  bool truncated = false;
  auto next = [&](uint8_t& b) {
    if (p >= data_.size()) return false;
    b = static_cast<uint8_t>(data_[p++]);
    return true;
  };
  uint32_t length = 0;
  if (!ReadBerHeader(next, out.tag, length, session_, &truncated)) {
    if (truncated) LogSession(0, kServerName, session_, "%s", kLogTruncated);
    return false;
  }
  const size_t left = data_.size() - p;
  if (length > left) {
    LogSession(0, kServerName, session_, kLogBadLength, length, static_cast<uint32_t>(left));
    return false;
  }
  out.content = data_.substr(p, length);
  out.offset = base_ + p;
  pos_ = p + length;
  return true;
}

int32_t BerIntegerValue(std::string_view content) {
  uint32_t v = 0;
  for (char c : content) v = (v << 8) | static_cast<uint8_t>(c);
  if (!content.empty() && content.size() < 4 && (static_cast<uint8_t>(content[0]) & 0x80))
    v |= ~0u << (8 * content.size());
  return static_cast<int32_t>(v);
}

bool BerReader::ReadInteger(uint32_t expectedTag, int32_t& out, size_t maxOctets) {
  BerElement e;
  if (!ReadElement(e)) return false;
  if (e.tag != expectedTag) {
    LogSession(0, kServerName, session_, kLogInvalidTag, static_cast<int32_t>(e.tag),
               static_cast<int>(expectedTag));
    return false;
  }
  if (maxOctets != 0 && (e.content.empty() || e.content.size() > maxOctets)) {
    LogSession(0, kServerName, session_, kLogIntegerLength, static_cast<int>(e.content.size()));
    return false;
  }
  out = BerIntegerValue(e.content);
  LogSession(3, kServerName, session_, kLogGotInteger, static_cast<uint32_t>(out));
  return true;
}

bool BerReader::ReadString(std::string& out) {
  BerElement e;
  if (!ReadElement(e)) return false;
  if (e.tag != kBerOctetString) {
    LogSession(0, kServerName, session_, kLogInvalidTag, static_cast<int32_t>(e.tag),
               static_cast<int>(kBerOctetString));
    return false;
  }
  out.assign(e.content);
  LogSession(3, kServerName, session_, kLogGotString, out.c_str());
  return true;
}

std::string BerLength(size_t length) {
  std::string out;
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return out;
  }
  std::string octets;
  for (size_t n = length; n != 0; n >>= 8) octets.insert(octets.begin(), static_cast<char>(n & 0xFF));
  out.push_back(static_cast<char>(0x80 | octets.size()));
  return out + octets;
}

std::string BerInteger(uint8_t identifier, int32_t value) {
  // Fewest octets of two's complement: drop leading octets that only
  // repeat the sign of the next one.
  std::string octets;
  const uint32_t v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) octets.push_back(static_cast<char>((v >> shift) & 0xFF));
  while (octets.size() > 1) {
    const auto a = static_cast<uint8_t>(octets[0]);
    const auto b = static_cast<uint8_t>(octets[1]);
    if ((a == 0x00 && !(b & 0x80)) || (a == 0xFF && (b & 0x80)))
      octets.erase(octets.begin());
    else
      break;
  }
  return std::string(1, static_cast<char>(identifier)) + BerLength(octets.size()) + octets;
}

std::string BerString(std::string_view text, uint8_t identifier) {
  return std::string(1, static_cast<char>(identifier)) + BerLength(text.size()) + std::string(text);
}

std::string BerConstructed(uint8_t identifier, std::string_view content) {
  return std::string(1, static_cast<char>(identifier)) + BerLength(content.size()) + std::string(content);
}

}  // namespace qelta
