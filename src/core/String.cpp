// String - growable text: storage, comparison, parts, scanning, numbers, formatting.
//
// The text lives in a std::string; every allocation failure (bad_alloc or a
// length beyond what can be held) is turned into StringOutOfMemory with the
// operation's text, the one exception the server's code expects from here.
#include "core/String.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Log.h"
#include "core/StringTable.h"
#include "platform/Registry.h"

namespace qelta {

namespace {
// Implements String on top of std::string, with free formatting helpers beside it. Assignments and
// growth run inside Guarded, the += forms end in Append, and the member printf forms end in
// VPrintf. Case is folded for ASCII letters only, so results do not depend on the locale. Searches
// return -1 when nothing is found, and part functions accept positions past the end. NextToken
// keeps its place in scanPos_ between calls, which makes it the one scan with state.
constexpr const char* kAssignFailed = "Out Of Memory in String Assignment";
constexpr const char* kResizeFailed = "Out Of Memory on String Resize";
constexpr size_t kAppendSlack = 128;
constexpr std::string_view kWhiteSpace = " \t\r\n";

// Just these two exception types are translated; others pass through unchanged. The what text
// tells the handler whether an assignment or a resize failed.
template <typename F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw StringOutOfMemory(what);
  } catch (const std::length_error&) {
    throw StringOutOfMemory(what);
  }
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Does no length check on a: the caller must make sure that at least b.size() characters can be
// read there.
bool MatchNoCase(const char* a, std::string_view b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
}  // namespace

// bufferSize counts the terminator, as for a C buffer: size 8 and the text "0123456789" give
// "0123456".
std::string VFormatBounded(size_t bufferSize, const char* fmt, va_list args) {
  if (bufferSize == 0 || fmt == nullptr) return std::string();
  std::string out;
  Guarded(kAssignFailed, [&] { out.resize(bufferSize); });
  int n = std::vsnprintf(out.data(), bufferSize, fmt, args);
  if (n < 0) n = 0;
  // vsnprintf returns the full length wanted, here possibly more than was written, so it is
  // capped. This also drops the terminator and unused tail from the string.
  out.resize(std::min(static_cast<size_t>(n), bufferSize - 1));
  return out;
}

std::string FormatBounded(size_t bufferSize, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VFormatBounded(bufferSize, fmt, args);
  va_end(args);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
  // real pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out = n > 0 ? VFormatBounded(static_cast<size_t>(n) + 1, fmt, args) : std::string();
  va_end(args);
  return out;
}

String::String(const char* text) {
  if (text) Guarded(kAssignFailed, [&] { text_.assign(text); });
}

// Takes exactly n characters, embedded NULs included, so n must not exceed what text holds.
String::String(const char* text, size_t n) {
  if (text) Guarded(kAssignFailed, [&] { text_.assign(text, n); });
}

String::String(std::string_view text) {
  Guarded(kAssignFailed, [&] { text_.assign(text); });
}

String::String(const std::string& text) {
  Guarded(kAssignFailed, [&] { text_.assign(text); });
}

String& String::operator=(const String& other) {
  if (this != &other) {
    Guarded(kAssignFailed, [&] { text_.assign(other.text_); });
    // The scan position travels with the text, so a copy continues NextToken where the source
    // stood.
    scanPos_ = other.scanPos_;
  }
  return *this;
}

// Null empties the text. The scan position is left alone here, so a scan of the new text from its
// beginning needs restart or an earlier Clear.
String& String::operator=(const char* text) {
  if (text == nullptr) {
    text_.clear();
  } else {
    Guarded(kAssignFailed, [&] { text_.assign(text); });
  }
  return *this;
}

String& String::operator=(std::string_view text) {
  Guarded(kAssignFailed, [&] { text_.assign(text); });
  return *this;
}

String& String::operator=(const std::string& text) {
  Guarded(kAssignFailed, [&] { text_.assign(text); });
  return *this;
}

String String::FromStringTable(uint32_t id) {
  // An id of 0x10000 or more is never looked up; it takes the same path as a missing text, a
  // logged warning and an empty string.
  const char* text = id < 0x10000 ? StringTableText(id) : nullptr;
  if (text == nullptr) {
    LogPrintf(-1, "Warning: implicit LoadString(%u) failed\n", id);
    return String();
  }
  return String(text);
}

String& String::Append(const char* data, size_t n) {
  if (data == nullptr || n == 0) return *this;
  Guarded(kResizeFailed, [&] {
    size_t needed = text_.size() + n;
    // The slack spares a run of small appends a reallocation each time. Adding 50 characters to
    // 100 with room for 120 reserves 278.
    if (text_.capacity() < needed) text_.reserve(needed + kAppendSlack);
    text_.append(data, n);
  });
  return *this;
}

String& String::operator+=(char c) { return Append(&c, 1); }
String& String::operator+=(const char* text) { return text ? Append(text, std::strlen(text)) : *this; }
String& String::operator+=(std::string_view text) { return Append(text.data(), text.size()); }
String& String::operator+=(const String& text) {
  // Copy first: appending a string to itself may move its buffer.
  if (&text == this) {
    std::string copy;
    Guarded(kResizeFailed, [&] { copy = text_; });
    return Append(copy.data(), copy.size());
  }
  return Append(text.text_.data(), text.text_.size());
}

void String::Clear() {
  text_.clear();
  scanPos_ = -1;
}

bool String::EqualsNoCase(std::string_view other) const {
  return text_.size() == other.size() && MatchNoCase(text_.c_str(), other);
}

int String::CompareNoCase(std::string_view other) const {
  size_t n = std::min(text_.size(), other.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes are compared unsigned, so those above 0x7F sort after ASCII whether or not char is
    // signed. Folding to lower case also puts "_" before every letter.
    unsigned char a = static_cast<unsigned char>(Lower(text_[i]));
    unsigned char b = static_cast<unsigned char>(Lower(other[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  // When the common part is equal, the shorter text sorts first: "mail" comes before "Mailbox".
  if (text_.size() == other.size()) return 0;
  return text_.size() < other.size() ? -1 : 1;
}

bool String::BeginsWithNoCase(std::string_view prefix, size_t n) const {
  // At most n characters of prefix count: "QUIT" begins with "quit now" when n is 4. An empty
  // prefix matches any text.
  std::string_view wanted = prefix.substr(0, std::min(n, prefix.size()));
  if (text_.size() < wanted.size()) return false;
  return MatchNoCase(text_.c_str(), wanted);
}

String String::Mid(size_t pos) const {
  // substr throws when pos is beyond the end, so such positions are answered here with an empty
  // string.
  if (pos >= text_.size()) return String();
  return String(std::string_view(text_).substr(pos));
}

String String::Mid(size_t pos, size_t n) const {
  if (pos >= text_.size()) return String();
  return String(std::string_view(text_).substr(pos, n));
}

String String::Left(size_t n) const { return String(std::string_view(text_).substr(0, n)); }

String String::Right(size_t n) const {
  // Returning early also keeps the subtraction below from wrapping around.
  if (n >= text_.size()) return *this;
  return String(std::string_view(text_).substr(text_.size() - n));
}

void String::Truncate(size_t pos) {
  // Only ever shortens: resize with a larger pos would pad the text with NULs.
  if (pos < text_.size()) text_.resize(pos);
}

String& String::TrimRight() {
  size_t last = text_.find_last_not_of(kWhiteSpace);
  text_.resize(last == std::string::npos ? 0 : last + 1);
  return *this;
}

String& String::TrimLeft() {
  size_t first = text_.find_first_not_of(kWhiteSpace);
  text_.erase(0, first == std::string::npos ? text_.size() : first);
  return *this;
}

// Cutting the right end first leaves fewer characters for TrimLeft to move.
String& String::Trim() { return TrimRight().TrimLeft(); }

int32_t String::Find(char c, size_t from) const {
  if (from >= text_.size()) return -1;
  size_t at = text_.find(c, from);
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t String::FindNoCase(std::string_view text, size_t from) const {
  // The order of the tests matters: from is checked first so that the unsigned subtraction cannot
  // wrap. A from equal to the length is allowed, and there an empty text is found at from.
  if (from > text_.size() || text.size() > text_.size() - from) return -1;
  for (size_t i = from; i + text.size() <= text_.size(); ++i)
    if (MatchNoCase(text_.c_str() + i, text)) return static_cast<int32_t>(i);
  return -1;
}

int32_t String::FindLastNoCase(std::string_view text) const {
  if (text.size() > text_.size()) return -1;
  // The index is tested and then lowered, which lets an unsigned counter reach 0 and stop. For
  // "ab" in "abab" it starts at 3 and the first position compared is 2.
  for (size_t i = text_.size() - text.size() + 1; i-- > 0;)
    if (MatchNoCase(text_.c_str() + i, text)) return static_cast<int32_t>(i);
  return -1;
}

String& String::MakeUpper() {
  for (char& c : text_) c = Upper(c);
  return *this;
}

String& String::MakeLower() {
  for (char& c : text_) c = Lower(c);
  return *this;
}

// Runs of separators count as one, so "a,,b" split at "," gives "a", "b" and then empty strings.
// An empty result therefore means the end, never an empty field.
String String::NextToken(std::string_view separators, bool restart) {
  size_t pos = (restart || scanPos_ < 0) ? 0 : static_cast<size_t>(scanPos_);
  auto isSep = [&](char c) { return separators.find(c) != std::string_view::npos; };
  while (pos < text_.size() && isSep(text_[pos])) ++pos;
  size_t start = pos;
  while (pos < text_.size() && !isSep(text_[pos])) ++pos;
  String token(std::string_view(text_).substr(start, pos - start));
  while (pos < text_.size() && isSep(text_[pos])) ++pos;
  // Stored past the trailing separators, so after the last token the position is the end of the
  // text.
  scanPos_ = static_cast<int64_t>(pos);
  return token;
}

int32_t String::DecimalValue() const {
  const char* p = text_.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping at each digit keeps long input from overflowing 64 bits. The cap is 2147483648, one
    // above the largest int32_t, so that "-2147483648" still comes out exactly.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

uint32_t String::HexValue() const {
  const char* p = text_.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // The prefix is skipped only when a hex digit follows; otherwise the "0" is read as the number
  // and parsing stops at the "x".
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else break;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  // Must come before the sign is applied: negating the capped value would turn a huge negative
  // input into 1. Without overflow, "-1" wraps to 0xFFFFFFFF.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t v = static_cast<uint32_t>(value);
  return negative ? 0u - v : v;
}

// The result tells whether the value was in the tree. On false the string has still been replaced,
// by the default or by empty text when that is null.
bool String::ReadRegistry(const RegistryTree& tree, std::string_view key, std::string_view name,
                          const char* defaultText) {
  std::string value;
  if (tree.GetString(key, name, value)) {
    *this = value;
    return true;
  }
  *this = defaultText ? defaultText : "";
  return false;
}

void String::WriteRegistry(RegistryTree& tree, std::string_view key, std::string_view name) const {
  tree.SetString(key, name, text_);
}

// Measures first and then formats into this string's own buffer. The resize comes before the
// arguments are read again, so none of them may point into this string's text.
String& String::VPrintf(const char* fmt, va_list args) {
  if (fmt == nullptr) {
    text_.clear();
    return *this;
  }
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Covers both a formatting error and an empty result, so callers cannot tell the two apart.
  if (n <= 0) {
    text_.clear();
    return *this;
  }
  Guarded(kAssignFailed, [&] { text_.resize(static_cast<size_t>(n)); });
  // The extra byte is the terminator, written over the one std::string already keeps after its
  // last character.
  std::vsnprintf(text_.data(), static_cast<size_t>(n) + 1, fmt, args);
  return *this;
}

String& String::Printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VPrintf(fmt, args);
  va_end(args);
  return *this;
}

String& String::AppendPrintf(const char* fmt, ...) {
  // Formatting into a separate piece leaves the existing text untouched until the append, so
  // arguments may point into it.
  String piece;
  va_list args;
  va_start(args, fmt);
  piece.VPrintf(fmt, args);
  va_end(args);
  return *this += piece;
}

String String::Format(const char* fmt, ...) {
  String out;
  va_list args;
  va_start(args, fmt);
  out.VPrintf(fmt, args);
  va_end(args);
  return out;
}

}  // namespace qelta
