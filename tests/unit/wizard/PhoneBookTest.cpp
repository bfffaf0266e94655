// Phone-book entry names: the section headers, in file order.
#include <gtest/gtest.h>

#include "wizard/PhoneBook.h"

namespace qelta {
namespace {

TEST(PhoneBook, EntriesAreTheSectionNames) {
    EXPECT_EQ(ParsePhoneBookEntries("[Office ISP]\r\ndial=pon isp\r\n\r\n  [Backup]  \n"
                                    "status=true\n[]\n[unterminated\n"),
              (std::vector<std::string>{"Office ISP", "Backup"}));
    EXPECT_TRUE(ParsePhoneBookEntries("").empty());
    EXPECT_TRUE(PhoneBookEntries("/nonexistent/PHONEBK.TXT").empty());
}

}  // namespace
}  // namespace qelta
