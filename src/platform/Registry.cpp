// Registry - the key/value tree and its REGEDIT4 text file.
//
// The text is what regedit exports, so a person can read, diff and edit it;
// the reader forgives what hand edits leave behind (CRLF or LF, blank lines,
// ";" comments, stray spaces, either case of hex, wrapped hex lines) and
// skips what it cannot read instead of failing. Names fold only ASCII case,
// as the other system's registry does for the names we use.
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"

namespace qelta {
namespace {

// Keeps registry keys in one ordered map from folded path to key, and moves that tree to and from
// text. Parse() joins wrapped lines, splits each value line and decodes its data; Serialize()
// writes the same forms back. Registry wraps this in a transaction: take the lock file, load, let
// the caller change the tree, then replace the file if the text differs. The map's order, in which
// sub-keys directly follow their key, is what DeleteKey(), SubKeys() and Serialize() rest on.
constexpr std::string_view kHeader = "REGEDIT4";
// What regedit on Windows 2000 and later exports; the lines that follow
// are read the same way.
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";

// Version 5 exports are UTF-16LE with a byte-order mark; the rest of this
// reader works on UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    // Takes two bytes at a time; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = static_cast<uint8_t>(bytes[i]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = static_cast<uint8_t>(bytes[i + 2]) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600. The extra step of i skips the low half, which would
                // otherwise be encoded again.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two-byte form: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
// ERROR_BADDB: the file is there but is not a registry file we can keep.
constexpr uint32_t kBadRegistryFile = 1009;

// Changes no byte outside A-Z and keeps the length, so UTF-8 text passes through whole and offsets
// in a folded path also fit the original one.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string FoldString(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Fold(c);
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A line without its end and surrounding blanks (a CR is a blank here).
std::string_view TrimLine(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// "A\\\\B\\" and " A \\ B" name the same key as "A\\B": empty parts go,
// parts lose surrounding blanks.
std::string NormalizePath(std::string_view key) {
    std::string out;
    while (!key.empty()) {
        size_t slash = key.find('\\');
        // When slash is npos, substr takes all the rest, which is the last part.
        std::string_view part = TrimSpaces(key.substr(0, slash));
        if (!part.empty()) {
            if (!out.empty()) out += '\\';
            out += part;
        }
        if (slash == std::string_view::npos) break;
        key.remove_prefix(slash + 1);
    }
    return out;
}

// "A\B\C" gives "A\B"; a top-level key gives "", which ends the loop in MakeKey().
std::string ParentPath(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// When there is no NUL, find gives npos and the whole text is kept.
std::string CutAtNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// --- writing -------------------------------------------------------------

const char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        // ReadQuoted() undoes just these two escapes, so both must be written for a text to read
        // back the same.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// "hex:" bytes, wrapped after about 76 columns the way regedit does.
void AppendHex(std::string& out, std::string_view tag, const std::vector<uint8_t>& bytes,
               size_t column) {
    out += tag;
    // column arrives as the width of the name and "=" already written, so the first line wraps at
    // the same width as the others. After "data"=hex: it stands at 11 and each byte adds 3, so 22
    // bytes bring it to 77 and the line wraps.
    column += tag.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0xF];
        column += 2;
        // Commas and wraps come only between bytes, so the data can't end in a backslash that
        // would pull in the next line.
        if (i + 1 < bytes.size()) {
            out += ',';
            ++column;
            if (column > 76) {
                out += "\\\r\n  ";
                // The two blanks of indent count too, so a full continuation line holds 25 bytes
                // (2 + 25 * 3 = 77).
                column = 2;
            }
        }
    }
}

// Control characters (the CR LF of a header list, say) cannot stand in a
// quoted line, so such text is written as hex(1): bytes and a NUL.
bool NeedsHexText(std::string_view s) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void AppendValue(std::string& out, const RegValue& v) {
    size_t lineStart = out.size();
    // The value with an empty name is the key's default value, which the file writes as a bare @.
    if (v.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, v.name);
    }
    out += '=';
    size_t column = out.size() - lineStart;
    switch (v.type) {
        case RegType::Dword: {
            char buf[16];
            // Eight digits with leading zeros: 10 is written as dword:0000000a.
            std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.dword));
            out += buf;
            break;
        }
        case RegType::Sz:
            if (NeedsHexText(v.text)) {
                std::vector<uint8_t> bytes(v.text.begin(), v.text.end());
                // ReadData() cuts the text at this NUL, so it doesn't become part of the value.
                bytes.push_back(0);
                AppendHex(out, "hex(1):", bytes, column);
            } else {
                AppendQuoted(out, v.text);
            }
            break;
        case RegType::MultiSz: {
            std::vector<uint8_t> bytes;
            // Each item gets its own NUL and one more ends the list: "ab" and "c" become
            // 61,62,00,63,00,00. An empty list is a single 00.
            for (const std::string& s : v.strings) {
                bytes.insert(bytes.end(), s.begin(), s.end());
                bytes.push_back(0);
            }
            bytes.push_back(0);
            AppendHex(out, "hex(7):", bytes, column);
            break;
        }
        case RegType::Binary:
            AppendHex(out, "hex:", v.bytes, column);
            break;
    }
    out += "\r\n";
}

// --- reading -------------------------------------------------------------

// Reads a quoted string at the start of s (escapes \\ and \"; any other
// backslash stands for itself). On success s is left after the closing quote.
bool ReadQuoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') return false;
    // out is filled as the text is read, so after a false return it may hold a partial text; s
    // moves only on success.
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // Stepping over the escaped character here keeps an escaped quote from ending the text.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            c = s[++i];
        }
        out += c;
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Fold(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "01,02, 0A" -> bytes; empty text is no bytes.
bool ReadHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    s = TrimSpaces(s);
    if (s.empty()) return true;
    while (true) {
        std::string_view item = TrimSpaces(s.substr(0, s.find(',')));
        // An empty item between commas, as in "01,,02", fails the whole value, so no byte is
        // silently lost from the middle. A single digit is accepted: "a" is 0x0a.
        if (item.empty() || item.size() > 2) return false;
        int value = 0;
        for (char c : item) {
            int h = HexValue(c);
            if (h < 0) return false;
            value = value * 16 + h;
        }
        out.push_back(static_cast<uint8_t>(value));
        size_t comma = s.find(',');
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
        // regedit leaves no trailing comma, but a hand edit may.
        if (TrimSpaces(s).empty()) return true;
    }
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameNoCase(s.substr(0, prefix.size()), prefix);
}

// Parses the data after "=" into v (name already set). False when malformed
// or of a type the tree does not keep.
bool ReadData(std::string_view data, RegValue& v) {
    if (!data.empty() && data.front() == '"') {
        std::string text;
        // Anything but blanks after the closing quote makes the value malformed.
        if (!ReadQuoted(data, text) || !TrimSpaces(data).empty()) return false;
        v.type = RegType::Sz;
        v.text = CutAtNul(text);
        return true;
    }
    if (StartsWithNoCase(data, "dword:")) {
        std::string_view digits = TrimSpaces(data.substr(6));
        // Eight hex digits fill 32 bits exactly, so the loop below can't overflow.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t value = 0;
        for (char c : digits) {
            int h = HexValue(c);
            if (h < 0) return false;
            value = value * 16 + static_cast<uint32_t>(h);
        }
        v.type = RegType::Dword;
        v.dword = value;
        return true;
    }
    if (!StartsWithNoCase(data, "hex")) return false;
    data.remove_prefix(3);
    int kind = 3;  // plain "hex:" is REG_BINARY
    if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        // close is also the digit count plus one, so this refuses empty brackets and more than
        // eight digits.
        if (close == std::string_view::npos || close < 2 || close > 9) return false;
        kind = 0;
        for (char c : data.substr(1, close - 1)) {
            int h = HexValue(c);
            if (h < 0) return false;
            // The type number is hexadecimal: hex(b) is kind 11, which falls to the default case
            // and is refused.
            kind = kind * 16 + h;
        }
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return false;
    std::vector<uint8_t> bytes;
    if (!ReadHexBytes(data.substr(1), bytes)) return false;
    // raw is a view of bytes, not a copy; it must not be used once bytes has been moved away.
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (kind) {
        case 1:  // REG_SZ
        case 2:  // REG_EXPAND_SZ: kept as plain text, nothing here expands it
            v.type = RegType::Sz;
            v.text = CutAtNul(raw);
            return true;
        case 3:
            v.type = RegType::Binary;
            v.bytes = std::move(bytes);
            return true;
        case 4:  // REG_DWORD written out as bytes, little-endian
            // Exactly four bytes are needed, lowest first: 0a,00,00,00 is 10.
            if (bytes.size() != 4) return false;
            v.type = RegType::Dword;
            v.dword = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            return true;
        case 7: {
            // Items end in NUL; an empty item ends the list.
            v.type = RegType::MultiSz;
            v.strings.clear();
            while (!raw.empty()) {
                size_t nul = raw.find('\0');
                std::string_view item = raw.substr(0, nul);
                if (item.empty()) break;
                v.strings.emplace_back(item);
                // A last item without its NUL is still kept.
                if (nul == std::string_view::npos) break;
                raw.remove_prefix(nul + 1);
            }
            return true;
        }
        default:
            return false;
    }
}

// Splits a value line into its name and the data after "="; false when it
// is not a value line.
bool ValueLine(std::string_view s, std::string& name, std::string_view& data) {
    // Cleared first because @ sets no name, and the empty name then stands for the default value.
    name.clear();
    if (s.empty()) return false;
    if (s.front() == '@') {
        s.remove_prefix(1);
    } else if (!ReadQuoted(s, name)) {
        return false;
    }
    s = TrimSpaces(s);
    if (s.empty() || s.front() != '=') return false;
    // data points into the caller's line and is valid only as long as that line is.
    data = TrimSpaces(s.substr(1));
    return true;
}

bool ValueData(std::string_view s, std::string_view& data) {
    std::string name;
    return ValueLine(s, name, data);
}

// Splits text into logical lines: a value line whose hex data ends in a
// backslash goes on in the next line.
std::vector<std::pair<std::string, size_t>> LogicalLines(std::string_view text) {
    // Each entry pairs the joined text with the number of the physical line it began on, so a
    // problem in a wrapped value is reported at its first line.
    std::vector<std::pair<std::string, size_t>> lines;
    size_t lineNo = 0;
    bool continuing = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = TrimLine(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNo;
        if (continuing) {
            // The line has been trimmed already, so the indent of a wrapped line doesn't end up
            // inside the hex data.
            lines.back().first += line;
        } else {
            lines.emplace_back(std::string(line), lineNo);
        }
        std::string& cur = lines.back().first;
        continuing = false;
        if (!cur.empty() && cur.back() == '\\') {
            // Only hex data wraps; a quoted text ends in its quote.
            std::string_view data;
            // Tests the joined line from its start, since a continuation alone has no name or "="
            // to recognize it by. A comment or a key line that ends in a backslash doesn't match
            // and stays one line.
            if (ValueData(cur, data) && StartsWithNoCase(data, "hex")) {
                cur.pop_back();
                continuing = true;
            }
        }
    }
    return lines;
}

// An errno of 0 would turn into "no error" for the caller, so a fallback takes its place.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Holds an flock for the life of a transaction.
class LockFile {
public:
    // Blocks until the lock is free and retries after a signal. A constructor can't return
    // failure, so callers must ask Held() and can then read the cause from errno.
    explicit LockFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd_);
            fd_ = -1;
            // close() may change errno, and Transaction() reports the one from flock().
            errno = err;
            return;
        }
    }
    ~LockFile() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Reads path into tree; a missing file is an empty tree with empty text.
bool LoadText(const std::string& path, RegistryTree& tree, std::string& text) {
    tree.Clear();
    if (!ReadWholeFile(path, text)) {
        if (errno == ENOENT) {
            text.clear();
            return true;
        }
        SetLastErrorFromErrno();
        return false;
    }
    // Parse() fails only for want of a header. Treating that as an error keeps a transaction from
    // replacing a file that isn't a registry file; an existing but empty file is refused too.
    if (!RegistryTree::Parse(text, tree, nullptr)) {
        SetLastError(kBadRegistryFile);
        return false;
    }
    return true;
}

}  // namespace

// --- RegistryTree ----------------------------------------------------------

bool RegistryTree::PathLess::operator()(const std::string& a, const std::string& b) const {
    // A separator sorts before every other character, so a key's sub-keys
    // follow it directly.
    size_t n = std::min(a.size(), b.size());
    // In plain byte order "a-b" would fall between "a" and "a\b", because '-' is below the
    // backslash. Here the order is "a", "a\b", "a-b", which keeps a subtree in one unbroken run.
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '\\') return true;
        if (b[i] == '\\') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    // When one path is the start of the other, the shorter goes first, so a key precedes its
    // sub-keys.
    return a.size() < b.size();
}

const RegKey* RegistryTree::FindKey(std::string_view key) const {
    // The map is keyed by the folded, normalized path, so a lookup has to go through the same two
    // steps as MakeKey(). An empty path finds nothing, since none is ever stored.
    auto it = keys_.find(FoldString(NormalizePath(key)));
    return it == keys_.end() ? nullptr : &it->second;
}

RegKey* RegistryTree::FindKey(std::string_view key) {
    auto it = keys_.find(FoldString(NormalizePath(key)));
    return it == keys_.end() ? nullptr : &it->second;
}

// Finds or creates a key together with its missing parents, and returns null only when the path
// has no parts. With "A" stored, asking for "A\B\C" adds "A\B\C", then "A\B", and stops at "A".
RegKey* RegistryTree::MakeKey(std::string_view key) {
    std::string path = NormalizePath(key);
    if (path.empty()) return nullptr;
    RegKey* result = nullptr;
    // Parents first, each keeping the spelling it already has.
    for (std::string p = path; !p.empty(); p = ParentPath(p)) {
        auto [it, inserted] = keys_.try_emplace(FoldString(p));
        if (inserted) it->second.path = p;
        // The first round handles the key asked for; later rounds only add parents. The pointer is
        // kept across those inserts, so the container must not move its elements.
        if (result == nullptr) result = &it->second;
        // An existing key has its parents already, so the walk can end here. DeleteKey() keeps
        // that rule by removing whole subtrees.
        if (!inserted) break;
    }
    return result;
}

// Returns an emptied slot for the setters, which then fill in type and data. An existing value
// keeps its place and spelling. The pointer is good only until a value is added to or removed from
// the same key.
RegValue* RegistryTree::MakeValue(std::string_view key, std::string_view name) {
    RegKey* k = MakeKey(key);
    if (k == nullptr) return nullptr;
    for (RegValue& v : k->values) {
        if (SameNoCase(v.name, name)) {
            v.dword = 0;
            v.text.clear();
            v.strings.clear();
            v.bytes.clear();
            return &v;
        }
    }
    k->values.emplace_back();
    k->values.back().name = std::string(name);
    return &k->values.back();
}

const RegValue* RegistryTree::GetValue(std::string_view key, std::string_view name) const {
    const RegKey* k = FindKey(key);
    if (k == nullptr) return nullptr;
    for (const RegValue& v : k->values) {
        if (SameNoCase(v.name, name)) return &v;
    }
    return nullptr;
}

bool RegistryTree::GetDword(std::string_view key, std::string_view name, uint32_t& out) const {
    const RegValue* v = GetValue(key, name);
    // The typed getters convert nothing: a value of another type counts as absent, and out is left
    // as it was, so a caller can preset a default.
    if (v == nullptr || v->type != RegType::Dword) return false;
    out = v->dword;
    return true;
}

bool RegistryTree::GetString(std::string_view key, std::string_view name, std::string& out) const {
    const RegValue* v = GetValue(key, name);
    if (v == nullptr || v->type != RegType::Sz) return false;
    out = v->text;
    return true;
}

bool RegistryTree::GetString(std::string_view key, std::string_view name, std::string& out,
                             size_t bufferSize) const {
    const RegValue* v = GetValue(key, name);
    if (v == nullptr || v->type != RegType::Sz) return false;
    // Cuts the text as a buffer of bufferSize bytes with a closing NUL would: "abcdef" with size 5
    // gives "abcd". Size 0 is handled apart because 0 - 1 would wrap to a huge count.
    out = v->text.substr(0, bufferSize == 0 ? 0 : bufferSize - 1);
    return true;
}

bool RegistryTree::GetMultiSz(std::string_view key, std::string_view name,
                              std::vector<std::string>& out) const {
    const RegValue* v = GetValue(key, name);
    if (v == nullptr || v->type != RegType::MultiSz) return false;
    out = v->strings;
    return true;
}

bool RegistryTree::GetBinary(std::string_view key, std::string_view name,
                             std::vector<uint8_t>& out) const {
    const RegValue* v = GetValue(key, name);
    if (v == nullptr || v->type != RegType::Binary) return false;
    out = v->bytes;
    return true;
}

void RegistryTree::SetDword(std::string_view key, std::string_view name, uint32_t value) {
    // MakeValue() gives null for a key path without parts, and the setters then do nothing and
    // report nothing.
    if (RegValue* v = MakeValue(key, name)) {
        v->type = RegType::Dword;
        v->dword = value;
    }
}

void RegistryTree::SetString(std::string_view key, std::string_view name, std::string_view value) {
    if (RegValue* v = MakeValue(key, name)) {
        v->type = RegType::Sz;
        v->text = CutAtNul(value);
    }
}

void RegistryTree::SetMultiSz(std::string_view key, std::string_view name,
                              const std::vector<std::string>& value) {
    if (RegValue* v = MakeValue(key, name)) {
        v->type = RegType::MultiSz;
        for (const std::string& s : value) {
            std::string item = CutAtNul(s);
            // An empty item would end the list when the file is read back and lose those after it,
            // so it is left out here.
            if (!item.empty()) v->strings.push_back(std::move(item));
        }
    }
}

void RegistryTree::SetBinary(std::string_view key, std::string_view name,
                             const std::vector<uint8_t>& value) {
    if (RegValue* v = MakeValue(key, name)) {
        v->type = RegType::Binary;
        v->bytes = value;
    }
}

bool RegistryTree::DeleteValue(std::string_view key, std::string_view name) {
    RegKey* k = FindKey(key);
    if (k == nullptr) return false;
    auto it = std::find_if(k->values.begin(), k->values.end(),
                           [&](const RegValue& v) { return SameNoCase(v.name, name); });
    if (it == k->values.end()) return false;
    // The key stays even when this was its last value, so the tree doesn't become Empty() this
    // way.
    k->values.erase(it);
    return true;
}

bool RegistryTree::DeleteKey(std::string_view key) {
    std::string folded = FoldString(NormalizePath(key));
    // An empty path names no key and must not be taken as a request to delete everything.
    if (folded.empty()) return false;
    auto first = keys_.find(folded);
    if (first == keys_.end()) return false;
    // Sub-keys sort directly after their key.
    auto last = std::next(first);
    // The separator in the prefix keeps a neighbour out: deleting "a" takes "a\b" but not "ab".
    std::string prefix = folded + '\\';
    while (last != keys_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
    keys_.erase(first, last);
    return true;
}

bool RegistryTree::KeyExists(std::string_view key) const { return FindKey(key) != nullptr; }

void RegistryTree::CreateKey(std::string_view key) { MakeKey(key); }

// Returns the direct children by name only, in folded order. The key itself need not be stored for
// this to work.
std::vector<std::string> RegistryTree::SubKeys(std::string_view key) const {
    std::vector<std::string> out;
    std::string folded = FoldString(NormalizePath(key));
    if (folded.empty()) return out;
    std::string prefix = folded + '\\';
    for (auto it = keys_.upper_bound(folded); it != keys_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        // A further separator means a deeper level: below "a", "a\b" is listed and "a\b\c" is
        // passed over.
        if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
        // The prefix was measured on the folded path, but folding keeps lengths, so the same
        // offset cuts the path in its own spelling.
        out.push_back(it->second.path.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> RegistryTree::ValueNames(std::string_view key) const {
    std::vector<std::string> out;
    if (const RegKey* k = FindKey(key)) {
        // Names come in stored order, with "" for the default value.
        for (const RegValue& v : k->values) out.push_back(v.name);
    }
    return out;
}

bool RegistryTree::Empty() const { return keys_.empty(); }

void RegistryTree::Clear() { keys_.clear(); }

// The same tree gives the same text, which Transaction() needs to tell that nothing changed.
std::string RegistryTree::Serialize() const {
    std::string out(kHeader);
    out += "\r\n\r\n";
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        const RegKey& k = it->second;
        if (k.values.empty()) {
            auto next = std::next(it);
            // Looking at the next entry is enough, as a sub-key would come directly after. A key
            // with sub-keys and no values needs no section because MakeKey() restores parents on
            // reading; one with neither is written, or it would be lost.
            bool hasSubKeys = next != keys_.end() &&
                              next->first.size() > it->first.size() &&
                              next->first.compare(0, it->first.size(), it->first) == 0 &&
                              next->first[it->first.size()] == '\\';
            if (hasSubKeys) continue;
        }
        out += '[';
        out += k.path;
        out += "]\r\n";
        for (const RegValue& v : k.values) AppendValue(out, v);
        out += "\r\n";
    }
    return out;
}

// Returns whether the header was there, not whether every line was readable. Bad lines are skipped
// and the first problem goes to error, if given.
bool RegistryTree::Parse(std::string_view text, RegistryTree& out, std::string* error) {
    out.Clear();
    if (error != nullptr) error->clear();
    auto note = [&](size_t lineNo, const char* what) {
        if (error != nullptr && error->empty()) {
            *error = "line " + std::to_string(lineNo) + ": " + what;
        }
    };
    // A byte-order mark from an editor is not part of the header.
    std::string converted;
    if (text.substr(0, 2) == "\xFF\xFE") {
        converted = Utf16LeToUtf8(text.substr(2));
        // text now views converted, which therefore has to outlive the splitting into lines below.
        text = converted;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    bool headerSeen = false;
    bool first = true;
    RegKey* current = nullptr;
    for (auto& [line, lineNo] : LogicalLines(text)) {
        std::string_view s = line;
        // Skipped before the header test, so comments and blank lines may stand above the header.
        if (s.empty() || s.front() == ';') continue;
        if (first) {
            first = false;
            if (SameNoCase(s, kHeader) || SameNoCase(s, kHeaderVersion5)) {
                headerSeen = true;
                continue;
            }
            // Reading goes on with this same line, so a file without a header still fills the
            // tree, though the result is false.
            note(lineNo, "missing REGEDIT4 header");
        }
        if (s.front() == '[') {
            // The last bracket closes the name, so a key name may itself contain ']'.
            size_t close = s.rfind(']');
            // Reset before anything can fail, so values below a bad or deleted key aren't added to
            // the key before it.
            current = nullptr;
            if (close == std::string_view::npos || close < 1) {
                note(lineNo, "unterminated key name");
                continue;
            }
            std::string path = NormalizePath(s.substr(1, close - 1));
            if (!path.empty() && path.front() == '-') continue;  // a deletion: not ours to act on
            current = out.MakeKey(path);
            if (current == nullptr) note(lineNo, "empty key name");
            continue;
        }
        if (current == nullptr) {
            note(lineNo, "value outside a key");
            continue;
        }
        RegValue v;
        std::string_view data;
        if (!ValueLine(s, v.name, data)) {
            note(lineNo, "unreadable line");
            continue;
        }
        if (data == "-") continue;  // a deletion: nothing to read
        if (!ReadData(data, v)) {
            note(lineNo, "unreadable value");
            continue;
        }
        RegValue* slot = nullptr;
        for (RegValue& existing : current->values) {
            // A name that occurs twice in a key keeps its first position and takes the later data.
            if (SameNoCase(existing.name, v.name)) slot = &existing;
        }
        if (slot != nullptr) {
            v.name = slot->name;  // the first spelling stays
            *slot = std::move(v);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    return headerSeen;
}

// --- Registry --------------------------------------------------------------

Registry::Registry(std::string path) : path_(std::move(path)) {}

// Takes no lock. A missing file loads as an empty tree and counts as success.
bool Registry::Load(RegistryTree& out) const {
    std::string text;
    return LoadText(path_, out, text);
}

bool Registry::Check(std::string& problem) const {
    problem.clear();
    std::string text;
    if (!ReadWholeFile(path_, text)) {
        // No file yet is a valid state, as it is for Load().
        if (errno == ENOENT) return true;
        SetLastErrorFromErrno();
        problem = std::strerror(errno);
        return false;
    }
    RegistryTree tree;
    std::string note;
    const bool header = RegistryTree::Parse(text, tree, &note);
    if (header && note.empty()) return true;
    // note is empty here only when the file has nothing but blanks and comments; with any other
    // first line Parse() has already noted the missing header.
    problem = note.empty() ? "line 1: missing REGEDIT4 header" : note;
    SetLastError(kBadRegistryFile);
    return false;
}

bool Registry::Update(const std::function<bool(RegistryTree&)>& change) {
    // With removeEmpty false the flag stays false, so there is nothing to hand back.
    bool removed = false;
    return Transaction(change, false, removed);
}

bool Registry::UpdateOrRemove(const std::function<bool(RegistryTree&)>& change, bool& removed) {
    return Transaction(change, true, removed);
}

bool Registry::Transaction(const std::function<bool(RegistryTree&)>& change, bool removeEmpty,
                           bool& removed) {
    removed = false;
    // The lock file lives in the same directory, so the directory must exist before the lock can
    // be taken.
    if (!MakeDirectories(DirName(path_), 0700)) return false;
    // The lock is on a file of its own because DurableWriteFile() renames a new file over path_; a
    // lock on path_ would stay with the replaced one.
    const std::string lockPath = path_ + ".lock";
    LockFile lock(lockPath);
    if (!lock.Held()) {
        SetLastError(ErrnoToError(ErrnoOr(EACCES)));
        return false;
    }
    RegistryTree tree;
    std::string oldText;
    if (!LoadText(path_, tree, oldText)) return false;
    // Loading a missing file leaves an error set. Cleared here, an error seen after change()
    // refuses is not left over from loading.
    SetLastError(kErrorSuccess);
    // A false from change() abandons the transaction with the file untouched.
    if (!change(tree)) return false;
    // Empty means no keys at all; a key left without values still keeps the file.
    if (removeEmpty && tree.Empty()) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            SetLastErrorFromErrno();
            return false;
        }
        // Nothing is left to guard. A writer already waiting for the old
        // lock would go on under it; this is for the uninstaller, which
        // runs when no server or wizard writes the file.
        ::unlink(lockPath.c_str());
        FsyncDirectoryOf(path_);
        removed = true;
        return true;
    }
    std::string newText = tree.Serialize();
    // Compares texts, not trees: a file with comments or other spacing is rewritten in the
    // standard form even when change() altered nothing, and a missing file is created with just
    // the header.
    if (newText == oldText) return true;
    // The lock is held until this returns, so the next writer loads the finished file.
    return DurableWriteFile(path_, newText, 0600);
}

// Picks the path in a fixed order: the environment variable, the system path for root, then a file
// below the home directory. An empty variable counts as unset.
std::string DefaultRegistryPath() {
    const char* env = std::getenv("QELTA_REGISTRY");
    if (env != nullptr && *env != '\0') return env;
    if (::geteuid() == 0) return "/etc/qelta/qelta.reg";
    std::string home;
    const char* h = std::getenv("HOME");
    if (h != nullptr && *h != '\0') {
        home = h;
    } else {
        struct passwd pw {};
        struct passwd* found = nullptr;
        // The entry's strings, pw_dir among them, are stored in buf, so home has to copy the path
        // before buf goes out of scope.
        char buf[4096];
        // getpwuid_r returns 0 with found null when the user has no entry, so both are tested.
        if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            home = found->pw_dir;
        }
    }
    // With no home known, the path is taken relative to the working directory.
    if (home.empty()) home = ".";
    return JoinPath(home, ".config/qelta/qelta.reg");
}

}  // namespace qelta
