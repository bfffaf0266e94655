// PhoneBook - the dial-up entries the server may use, read from a text file.
//
// The file is $QELTA_PHONEBOOK, else PHONEBK.TXT in the base directory. One
// section per entry, "[name]" (the name a connection's Connection setting
// gives, compared exactly), then "key = value" lines:
//   dial = pon provider         command that brings the link up
//   hangup = poff provider      command that takes it down
//   status = ...                command that exits 0 while the link is up
//   interface = ppp0            the link's network interface
//   address = 192.0.2.10        a fixed local address of the link
//   password_env = NAME         hand the password in this variable, not on stdin
// Commands are word lists (quotes group words) and run without a shell.
// Lines starting with "#" or ";" are comments. A line that means nothing is
// reported and skipped; the rest of the file still counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

struct PhoneBookEntry {
    std::string name;
    std::vector<std::string> dial;
    std::vector<std::string> hangup;
    std::vector<std::string> status;
    std::string interface;
    std::string address;
    std::string passwordEnv;
};

struct PhoneBook {
    std::vector<PhoneBookEntry> entries;
    std::vector<std::string> problems;   // "line N: ..." for each skipped line

    const PhoneBookEntry* Find(std::string_view name) const;
};

PhoneBook ParsePhoneBook(std::string_view text);

inline constexpr char kPhoneBookFileName[] = "PHONEBK.TXT";

// $QELTA_PHONEBOOK, else PHONEBK.TXT (found whatever its case) in baseDir.
std::string PhoneBookFilePath(const std::string& baseDir);

// Reads the file; nullopt when it cannot be read.
std::optional<PhoneBook> LoadPhoneBook(const std::string& path);

}  // namespace qelta
