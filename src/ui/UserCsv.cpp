// UserCsv - export lines and the import reader.
#include "ui/UserCsv.h"

#include <openssl/rand.h>

#include <cstdio>

#include "core/Scramble.h"
#include "store/StoreNames.h"

namespace qelta {

namespace {

constexpr char kTitleUser[] = "\"User Id\",\"Admin\"";
constexpr char kTitlePassword[] = ",\"Password\"";
constexpr char kTitleExtra[] =
    ",\"Reply To\",\"Assistant\",\"Send Only To Assistant\",\"In 'Everyone' List\",\"Is Internet Mail Allowed\"";

constexpr size_t kReplyMax = 80;
constexpr size_t kAssistantMaxChars = 80;

bool IsYes(const std::string& f) {
    return EqualsNoCase(f, "1") || EqualsNoCase(f, "Y") || EqualsNoCase(f, "YES");
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// A quoted field of the export: quotes inside are doubled, so the reader
// gives back what was written.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : Cut(s, 100)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string_view TrimCr(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::vector<std::string> SplitCsvLine(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, wasQuoted = false;
    auto finish = [&] {
        // Spaces outside the quotes go; a quoted field keeps its own.
        size_t b = 0, e = field.size();
        if (!wasQuoted) {
            while (b < e && field[b] == ' ') ++b;
            while (e > b && field[e - 1] == ' ') --e;
        }
        std::string f = field.substr(b, e - b);
        if (wasQuoted) {
            size_t fb = 0, fe = f.size();
            while (fb < fe && f[fb] == ' ') ++fb;
            while (fe > fb && f[fe - 1] == ' ') --fe;
            f = f.substr(fb, fe - fb);
        }
        fields.push_back(Cut(f, kImportFieldMax));
        field.clear();
        wasQuoted = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c >= 0x20 && c != 0x7F) {
                field += char(c);
            }
        } else if (c == ',') {
            finish();
        } else if (c == '"' && field.find_first_not_of(' ') == std::string::npos) {
            field.clear();
            quoted = wasQuoted = true;
        } else if (c >= 0x20 && c != 0x7F) {
            field += char(c);
        }
    }
    finish();
    return fields;
}

std::string RandomImportPassword() {
    static constexpr char kConsonants[] = "bcdfghjklmnpqrstvwxz";
    static constexpr char kVowels[] = "aeiouy";
    std::string p;
    for (int i = 0; i < 7; ++i) {
        const char* set = (i % 2 == 0) ? kConsonants : kVowels;
        const unsigned n = (i % 2 == 0) ? sizeof kConsonants - 1 : sizeof kVowels - 1;
        // Rejection keeps every letter equally likely.
        unsigned char b = 0;
        do {
            if (RAND_bytes(&b, 1) != 1) return {};
        } while (b >= 256 - 256 % n);
        p += set[b % n];
    }
    return p;
}

ParsedImport ParseUserCsv(std::string_view text, uint32_t options,
                          const std::function<std::string()>& randomPassword) {
    ParsedImport r;
    const bool fromFile = options & kImportFromFile;
    bool details = options & kImportAllDetails;
    // Columns: -1 none.
    int passwordCol = fromFile ? 2 : -1;
    int extraCol = details ? (fromFile ? 3 : 2) : -1;

    // Records end at LF, a quoted field may not hold one.
    std::vector<std::string_view> lines;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(TrimCr(text.substr(p, nl - p)));
        p = nl + 1;
    }
    size_t first = 0;
    if (options & kImportReimport) {
        std::string_view title = lines.empty() ? std::string_view() : lines[0];
        if (title.substr(0, sizeof kTitleUser - 1) != kTitleUser) {
            r.error = kFormatUnrecognised;
            return r;
        }
        title.remove_prefix(sizeof kTitleUser - 1);
        const bool hasPassword = title.substr(0, sizeof kTitlePassword - 1) == kTitlePassword;
        if (hasPassword) title.remove_prefix(sizeof kTitlePassword - 1);
        if (fromFile) {
            if (!hasPassword) {
                r.logs.push_back({3, "Import password not in file\n"});
                r.error = kFormatUnrecognised;
                return r;
            }
            r.logs.push_back({3, "Importing password from file\n"});
        }
        passwordCol = fromFile ? 2 : -1;
        const int afterPassword = hasPassword ? 3 : 2;
        if (title.substr(0, sizeof kTitleExtra - 1) == kTitleExtra) {
            r.logs.push_back({3, "Import extra data from file\n"});
            extraCol = afterPassword;
            details = true;
        } else {
            extraCol = -1;
            details = false;
        }
        first = 1;
    }
    for (size_t n = first; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (line.size() > kImportLineMax) {
            r.error = "Line " + std::to_string(n + 1) + " is longer than " + std::to_string(kImportLineMax) +
                      " characters; nothing was imported";
            r.users.clear();
            return r;
        }
        std::vector<std::string> f = SplitCsvLine(line);
        bool spaced = false;
        for (const std::string& field : f) spaced |= field.find(' ') != std::string::npos;
        if (spaced) {
            r.logs.push_back({1, "Import - Skip Line beginning - " + std::string(line.substr(0, 200)) + "\n"});
            continue;
        }
        if (f.size() < 2 || f[0].empty()) continue;
        ImportedUser u;
        u.userId = Cut(f[0], kUserIdMax);
        if (!IsValidUserId(u.userId)) {
            r.error = "Line " + std::to_string(n + 1) + ": \"" + u.userId +
                      "\" cannot be a user id (a mailbox name); nothing was imported";
            r.users.clear();
            return r;
        }
        u.administrator = IsYes(f[1]);
        if (passwordCol >= 0) {
            std::string pw = size_t(passwordCol) < f.size() ? f[size_t(passwordCol)] : std::string();
            if (options & kImportEncrypted) pw = UnscramblePassword(pw, kExportPasswordKey);
            u.password = Cut(pw, kPasswordMax);
        } else if (options & kImportRandom) {
            u.password = randomPassword();
        } else if (options & kImportUserName) {
            u.password = Cut(u.userId, kPasswordMax);
        } else if (options & kImportFixed) {
            u.password = kFixedImportPassword;
        }
        if (details && extraCol >= 0) {
            auto col = [&](int k) { return size_t(extraCol + k) < f.size() ? f[size_t(extraCol + k)] : std::string(); };
            u.details = true;
            u.replyAddress = Cut(col(0), kReplyMax);
            u.assistant = Cut(col(1), kAssistantMaxChars);
            u.sendOnlyToAssistant = col(2) == "1";
            u.inEveryone = col(3) != "0";
            u.internetAllowed = col(4) != "0";
        }
        r.users.push_back(std::move(u));
    }
    r.ok = true;
    return r;
}

std::string ExportUserCsv(const UserList& users, bool titles, bool verbose, bool passwords) {
    std::string out;
    if (titles) {
        out += kTitleUser;
        if (passwords) out += kTitlePassword;
        if (verbose) out += kTitleExtra;
        out += "\n";
    }
    for (const UserRecord& u : users.Records()) {
        out += Quoted(u.UserId) + "," + (u.Administrator ? "1" : "0");
        if (passwords) out += "," + Quoted(ScramblePassword(u.Password, kExportPasswordKey));
        if (verbose) {
            out += "," + Quoted(u.ReplyAddress) + "," + Quoted(u.Assistant) + "," +
                   (u.SendOnlyToAssistant ? "1" : "0") + "," + ((u.Options & kUserNotInEveryone) ? "0" : "1") + "," +
                   ((u.Options & kUserNoInternetMail) ? "0" : "1");
        }
        out += "\n";
    }
    return out;
}

}  // namespace qelta
