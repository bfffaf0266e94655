// String - the server's growable text.
//
// A value type (copying copies the text) that never holds a null text: a string
// that never held anything reads as "". Offers the small set of text operations
// the protocol engines and file parsers use: case-insensitive search and compare,
// parts, trimming, a token scanner, numbers, registry values and bounded
// printf-style formatting. Running out of memory is the only failure that is not
// a value: it throws StringOutOfMemory (a std::bad_alloc).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace qelta {

class RegistryTree;

// Thrown when a String cannot get memory; what() names the operation:
// "Out Of Memory in String Assignment" or "Out Of Memory on String Resize".
class StringOutOfMemory : public std::bad_alloc {
 public:
  explicit StringOutOfMemory(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;
};

// printf into at most bufferSize - 1 characters (the text is cut there, as with a
// fixed buffer of bufferSize bytes). bufferSize 0 gives "".
std::string VFormatBounded(size_t bufferSize, const char* fmt, va_list args)
    __attribute__((format(printf, 2, 0)));
std::string FormatBounded(size_t bufferSize, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// printf into a text of whatever length it takes.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

class String {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  String() = default;
  String(const char* text);  // NOLINT: implicit, like a text literal; nullptr gives ""
  String(const char* text, size_t n);
  String(std::string_view text);  // NOLINT
  String(const std::string& text);  // NOLINT
  String(const String&) = default;
  String(String&&) noexcept = default;
  String& operator=(const String& other);
  String& operator=(String&&) noexcept = default;
  String& operator=(const char* text);  // nullptr empties the string
  String& operator=(std::string_view text);
  String& operator=(const std::string& text);

  // The string-table entry id (below 0x10000); when it is missing, logs
  // "Warning: implicit LoadString(%u) failed\n" at level -1 and gives "".
  static String FromStringTable(uint32_t id);

  // Appending.
  String& operator+=(char c);
  String& operator+=(const char* text);
  String& operator+=(std::string_view text);
  String& operator+=(const String& text);
  String& Append(const char* data, size_t n);

  // Access.
  const char* Text() const { return text_.c_str(); }
  const char* c_str() const { return text_.c_str(); }
  const std::string& Str() const { return text_; }
  std::string_view View() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  size_t Length() const { return text_.size(); }
  bool IsEmpty() const { return text_.empty(); }
  size_t Capacity() const { return text_.capacity(); }
  // The character at pos, 0 beyond the end.
  char At(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  char operator[](size_t pos) const { return At(pos); }
  void Clear();

  // Comparison. == is case-sensitive; the NoCase forms ignore ASCII case.
  friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
  friend bool operator==(const String& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const String& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator==(const String& a, const std::string& b) { return a.text_ == b; }
  friend bool operator<(const String& a, const String& b) { return a.text_ < b.text_; }
  bool EqualsNoCase(std::string_view other) const;
  // <0, 0, >0 like stricmp.
  int CompareNoCase(std::string_view other) const;
  // Like strnicmp(text, prefix, n) == 0: the first n characters (all of prefix by
  // default) match without case; a string shorter than that does not match.
  bool BeginsWithNoCase(std::string_view prefix, size_t n = npos) const;

  // Parts (positions beyond the end give "").
  String Mid(size_t pos) const;            // from pos to the end
  String Mid(size_t pos, size_t n) const;  // n characters from pos
  String Left(size_t n) const;
  String Right(size_t n) const;
  void Truncate(size_t pos);  // cut at pos (no-op beyond the end)

  // Trim spaces, tabs, CR and LF.
  String& TrimRight();
  String& TrimLeft();
  String& Trim();

  // Searching; results are positions or -1.
  int32_t Find(char c, size_t from = 0) const;
  int32_t FindNoCase(std::string_view text, size_t from = 0) const;
  int32_t FindLastNoCase(std::string_view text) const;

  // ASCII upper/lower case in place.
  String& MakeUpper();
  String& MakeLower();

  // Token scan: the next run of characters not in separators, skipping separators
  // before it. restart begins at the start of the text; later calls continue after
  // the previous token. "" means no more tokens.
  String NextToken(std::string_view separators, bool restart = false);

  // Numbers: leading white space, optional sign, digits (atol); hex digits with an
  // optional "0x" (strtoul base 16). 0 when there are no digits; out of range clamps.
  int32_t DecimalValue() const;
  uint32_t HexValue() const;

  // Registry: a REG_SZ value of any length; when missing, defaultText (or "") and
  // false. Writing stores the text (an empty string is stored as an empty value).
  bool ReadRegistry(const RegistryTree& tree, std::string_view key, std::string_view name,
                    const char* defaultText = nullptr);
  void WriteRegistry(RegistryTree& tree, std::string_view key, std::string_view name) const;

  // Formatting: replace the text / append, printf style (no length limit).
  String& Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  String& AppendPrintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  String& VPrintf(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  static String Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

 private:
  std::string text_;
  int64_t scanPos_ = -1;  // token scanner position; -1 before the first scan
};

}  // namespace qelta
