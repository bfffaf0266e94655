// UserCsv - the user list as comma-separated text: the export's lines and
// the import's reader.
//
// Reading is apart from applying: ParseUserCsv only turns text and the
// option bits into the users the file names (or an error and nothing), so
// an import is checked whole before anything changes and the reader can be
// fuzzed on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserList.h"

namespace qelta {

// The import's option bits.
inline constexpr uint32_t kImportReimport = 1;
inline constexpr uint32_t kImportAllDetails = 2;
inline constexpr uint32_t kImportFromFile = 4;
inline constexpr uint32_t kImportRandom = 8;
inline constexpr uint32_t kImportUserName = 16;
inline constexpr uint32_t kImportFixed = 32;
inline constexpr uint32_t kImportEncrypted = 64;
inline constexpr uint32_t kImportUpdate = 128;
inline constexpr uint32_t kImportRemove = 256;
inline constexpr uint32_t kImportDefault = kImportReimport | kImportAllDetails | kImportFromFile | kImportEncrypted;

inline constexpr char kFixedImportPassword[] = "kestrels";
inline constexpr size_t kImportLineMax = 1024;
inline constexpr size_t kImportFieldMax = 100;
inline constexpr char kFormatUnrecognised[] = "Unable to import user list - format is unrecognised";

struct ImportedUser {
    std::string userId;
    std::string password;
    bool administrator = false;
    bool details = false;           // the extra columns were read
    std::string replyAddress;
    std::string assistant;
    bool sendOnlyToAssistant = false;
    bool inEveryone = true;
    bool internetAllowed = true;
};

struct ImportLog {
    int level;
    std::string text;
};

struct ParsedImport {
    bool ok = false;
    std::string error;
    std::vector<ImportedUser> users;
    std::vector<ImportLog> logs;    // for the server's log, in order
};

// Splits one line into fields: a comma inside double quotes belongs to the
// field, "" inside quotes is one quote; control characters are dropped, a
// field keeps kImportFieldMax characters and is trimmed of spaces.
std::vector<std::string> SplitCsvLine(std::string_view line);

// The users of text under options; randomPassword makes the "Random" ones.
ParsedImport ParseUserCsv(std::string_view text, uint32_t options,
                          const std::function<std::string()>& randomPassword);

// Seven letters: consonants at 0, 2, 4, 6 and vowels at 1, 3, 5, from the
// system's random source.
std::string RandomImportPassword();

// The export: title line when titles, extra columns when verbose, the
// scrambled password column when passwords.
std::string ExportUserCsv(const UserList& users, bool titles, bool verbose, bool passwords);

}  // namespace qelta
