// PhoneBook - the names of the dial-up entries the server can use.
//
// The phone book is the text file named by $QELTA_PHONEBOOK, else
// PHONEBK.TXT in the base directory: one "[name]" section per entry with
// its dial, hang-up and status commands. The wizard needs only the names;
// without a file (or without entries) dial-up counts as not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelta {

std::string PhoneBookPath(const std::string& baseDir);
// Section names in file order; empty when the file is missing.
std::vector<std::string> PhoneBookEntries(const std::string& path);
std::vector<std::string> ParsePhoneBookEntries(std::string_view text);

}  // namespace qelta
