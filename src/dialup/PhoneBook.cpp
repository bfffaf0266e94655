// PhoneBook - phone-book file parsing.
#include "dialup/PhoneBook.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"

namespace qelta {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Problem(int line, const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "line %d: %s", line, what);
    return buf;
}

// Letters, digits and "_", not starting with a digit: nothing else can
// stand before the "=" of an environment entry.
bool IsVariableName(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const PhoneBookEntry* PhoneBook::Find(std::string_view name) const {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

PhoneBook ParsePhoneBook(std::string_view text) {
    PhoneBook book;
    PhoneBookEntry* current = nullptr;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The whole line is the header, the name exactly what is inside,
            // as the configuration wizard lists the entries.
            const std::string_view name =
                line.size() > 2 && line.back() == ']' ? line.substr(1, line.size() - 2) : std::string_view{};
            if (name.empty()) {
                book.problems.push_back(Problem(lineNumber, "section without a name"));
                current = nullptr;
            } else if (book.Find(name) != nullptr) {
                book.problems.push_back(Problem(lineNumber, "entry named twice; the first one counts"));
                current = nullptr;
            } else {
                book.entries.push_back(PhoneBookEntry{});
                current = &book.entries.back();
                current->name = std::string(name);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            book.problems.push_back(Problem(lineNumber, "neither a section nor key = value"));
            continue;
        }
        if (current == nullptr) {
            book.problems.push_back(Problem(lineNumber, "value outside an entry"));
            continue;
        }
        const std::string key = Lowered(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (key == "dial") current->dial = SplitCommandLine(value);
        else if (key == "hangup") current->hangup = SplitCommandLine(value);
        else if (key == "status") current->status = SplitCommandLine(value);
        else if (key == "interface") current->interface = std::string(value);
        else if (key == "address") current->address = std::string(value);
        else if (key == "password_env" && IsVariableName(value)) current->passwordEnv = std::string(value);
        else if (key == "password_env") book.problems.push_back(Problem(lineNumber, "not a variable name"));
        else book.problems.push_back(Problem(lineNumber, "unknown key"));
    }
    return book;
}

std::string PhoneBookFilePath(const std::string& baseDir) {
    if (const char* env = std::getenv("QELTA_PHONEBOOK"); env != nullptr && *env != '\0') return env;
    const std::string found = FindFileNoCase(baseDir, kPhoneBookFileName);
    return JoinPath(baseDir, found.empty() ? kPhoneBookFileName : found);
}

std::optional<PhoneBook> LoadPhoneBook(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    // A phone book is a few lines; a huge file is not one.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
    std::fclose(f);
    return ParsePhoneBook(text);
}

}  // namespace qelta
