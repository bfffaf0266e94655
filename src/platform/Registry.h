// Registry - the configuration store: a tree of keys and typed values.
//
// Keys are full paths such as "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA\\Logging";
// key and value names are compared without case and keep the spelling they
// were first written with; "" names a key's default value. The tree is kept
// in one text file in the REGEDIT4 export format, so a person can read and
// edit it. Every change is a transaction under an flock on "<path>.lock":
// reload, apply, write a temporary file (mode 0600), fsync, rename, fsync
// the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

enum class RegType { Dword, Sz, MultiSz, Binary };

struct RegValue {
    std::string name;                  // spelling as first written
    RegType type = RegType::Sz;
    uint32_t dword = 0;                // Dword
    std::string text;                  // Sz
    std::vector<std::string> strings;  // MultiSz
    std::vector<uint8_t> bytes;        // Binary
};

struct RegKey {
    std::string path;              // full path, spelling as first written
    std::vector<RegValue> values;  // insertion order
};

class RegistryTree {
public:
    // Getters are true only when the value exists with that type; out is
    // left alone otherwise.
    bool GetDword(std::string_view key, std::string_view name, uint32_t& out) const;
    bool GetString(std::string_view key, std::string_view name, std::string& out) const;
    // A text(n) value: read into a buffer of bufferSize bytes, so cut to
    // bufferSize-1 characters.
    bool GetString(std::string_view key, std::string_view name, std::string& out,
                   size_t bufferSize) const;
    bool GetMultiSz(std::string_view key, std::string_view name, std::vector<std::string>& out) const;
    bool GetBinary(std::string_view key, std::string_view name, std::vector<uint8_t>& out) const;
    // The value whatever its type, or nullptr.
    const RegValue* GetValue(std::string_view key, std::string_view name) const;

    // Setters create the key (and its parents) when missing and replace a
    // value of any type; a replaced value keeps its place and spelling.
    // Text stops at an embedded NUL, as a REG_SZ does; empty list items are
    // dropped because a MULTI_SZ cannot hold them.
    void SetDword(std::string_view key, std::string_view name, uint32_t value);
    void SetString(std::string_view key, std::string_view name, std::string_view value);
    void SetMultiSz(std::string_view key, std::string_view name, const std::vector<std::string>& value);
    void SetBinary(std::string_view key, std::string_view name, const std::vector<uint8_t>& value);

    bool DeleteValue(std::string_view key, std::string_view name);
    bool DeleteKey(std::string_view key);  // with its sub-keys
    bool KeyExists(std::string_view key) const;
    void CreateKey(std::string_view key);  // and its parents
    // Direct children of key, names only (last path part), sorted without case.
    std::vector<std::string> SubKeys(std::string_view key) const;
    // Names of the values of key, in insertion order.
    std::vector<std::string> ValueNames(std::string_view key) const;
    bool Empty() const;
    void Clear();

    // REGEDIT4 text: keys sorted, values in insertion order, CRLF line ends.
    // A key that has neither values nor sub-keys is written as an empty
    // section; other empty keys are implied by their sub-keys.
    std::string Serialize() const;
    // Tolerant parse: unknown or malformed lines are skipped. Replaces out's
    // contents. error (optional) gets a note on the first skipped line. The
    // result is false when the text does not begin with the "REGEDIT4" line
    // (out still holds what could be read), so a file that is not ours is
    // never rewritten.
    static bool Parse(std::string_view text, RegistryTree& out, std::string* error);

    // Orders folded paths part by part ("A\\B" before "A B").
    struct PathLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

private:
    const RegKey* FindKey(std::string_view key) const;
    RegKey* FindKey(std::string_view key);
    RegKey* MakeKey(std::string_view key);  // nullptr for an empty path
    RegValue* MakeValue(std::string_view key, std::string_view name);

    // Keys by folded (lower-case, normalized) full path.
    std::map<std::string, RegKey, PathLess> keys_;
};

class Registry {
public:
    explicit Registry(std::string path);
    // Reads the file; a missing file is an empty tree (true). false with the
    // last error when the file exists but cannot be read.
    bool Load(RegistryTree& out) const;
    // Strict reading for start-up: true when the file is missing or read
    // without a single skipped line; else false with "line N: what" (or the
    // system's reason) in problem.
    bool Check(std::string& problem) const;
    // flock on path+".lock", reload, apply change, write temp file 0600,
    // fsync, rename, fsync dir. change returning false means nothing is
    // written (result false, last error 0). false with the last error when
    // the file was not written; the old file is then untouched.
    bool Update(const std::function<bool(RegistryTree&)>& change);
    // The same, except that a tree left empty by change is not written:
    // the file and its lock file are deleted (removed true).
    bool UpdateOrRemove(const std::function<bool(RegistryTree&)>& change, bool& removed);
    const std::string& Path() const { return path_; }

private:
    bool Transaction(const std::function<bool(RegistryTree&)>& change, bool removeEmpty,
                     bool& removed);

    std::string path_;
};

// $QELTA_REGISTRY, else /etc/qelta/qelta.reg for root, else ~/.config/qelta/qelta.reg.
std::string DefaultRegistryPath();

}  // namespace qelta
