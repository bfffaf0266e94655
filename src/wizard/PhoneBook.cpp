// PhoneBook - section names of the phone-book file.
#include "wizard/PhoneBook.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"

namespace qelta {

// Locates the phone-book file and extracts its section names. The path from PhoneBookPath is meant
// for PhoneBookEntries, which loads the file whole and leaves the parsing to
// ParsePhoneBookEntries. A path comes back even if no file exists; the missing file then shows as
// an empty list.
std::string PhoneBookPath(const std::string& baseDir) {
    const char* env = std::getenv("QELTA_PHONEBOOK");
    // A variable set to nothing counts as unset.
    if (env != nullptr && *env != '\0') return env;
    // Made by hand, so its spelling is whatever the administrator typed.
    const std::string found = FindFileNoCase(baseDir, "PHONEBK.TXT");
    return JoinPath(baseDir, found.empty() ? std::string("PHONEBK.TXT") : found);
}

std::vector<std::string> ParsePhoneBookEntries(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without '\n' still counts; pos then passes the end and stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Needs at least one character between the brackets: "[CIX]" gives "CIX", "[]" is skipped.
        // Inner spaces and repeated names are kept.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            out.emplace_back(line.substr(1, line.size() - 2));
        }
    }
    return out;
}

std::vector<std::string> PhoneBookEntries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParsePhoneBookEntries(text.str());
}

}  // namespace qelta
