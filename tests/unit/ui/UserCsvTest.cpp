// UserCsvTest - the user list's CSV: fields as the import splits them, the
// column plan of each option word, and the export read back.
#include "ui/UserCsv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelta {
namespace {

// Checks the CSV import from single lines up to whole files. SplitCsvLine cuts a line into fields;
// ParseUserCsv decides from the option bits, and from a title line where there is one, which
// column means what, and takes a password generator as an argument. The tests pass a fixed
// generator to make results predictable, and try the real RandomImportPassword by itself.
struct SplitCase {
    const char* line;
    std::vector<std::string> fields;
};

TEST(UserCsvTest, FieldsKeepQuotedCommasAndQuotesAndDropControls) {
    const SplitCase cases[] = {
        {"ann,1", {"ann", "1"}},
        {"\"ann\",\"1\"", {"ann", "1"}},
        {" ann , 1 ", {"ann", "1"}},
        {"\"a,b\",0", {"a,b", "0"}},
        {"\"say \"\"hi\"\"\",0", {"say \"hi\"", "0"}},
        {"a\tb,0", {"ab", "0"}},
        {"h\xc3\xa9l,0", {"h\xc3\xa9l", "0"}},
        {",", {"", ""}},
        {"\"open,0", {"open,0"}},
    };
    // A doubled quote inside quotes gives one quote, blanks around a field go, and bytes above
    // ASCII stay. An unclosed quote runs to the end of the line and takes the comma with it, so
    // the last row is one field.
    for (const SplitCase& c : cases) EXPECT_EQ(c.fields, SplitCsvLine(c.line)) << c.line;
    // A field that is too long is cut, not refused.
    EXPECT_EQ(kImportFieldMax, SplitCsvLine(std::string(300, 'x'))[0].size());
}

struct PlanCase {
    std::string text;
    uint32_t options;
    bool ok;
    std::string password;    // of the first user
    std::string reply;       // of the first user
};

TEST(UserCsvTest, ColumnPlansFollowTheOptionsAndTheTitle) {
    // Takes the scrambled form of "pw" from a real export, so the rows below also prove that
    // import undoes export. The four characters at offset 9 depend on the columns before the
    // password; a change to the export's layout moves them.
    const std::string scrambled = "\"" + ExportUserCsv([] {
        UserList l;
        UserRecord r;
        r.UserId = "ann";
        r.Password = "pw";
        l.AddUser(r);
        return l;
    }(), false, false, true).substr(9, 4) + "\"";
    const std::string reimport = "\"User Id\",\"Admin\",\"Password\",\"Reply To\",\"Assistant\","
                                 "\"Send Only To Assistant\",\"In 'Everyone' List\",\"Is Internet Mail Allowed\"\n";
    // The same text means different things under different options: the third field is the
    // password with kImportFromFile but the reply address with kImportRandom. Without
    // kImportAllDetails the reply column is ignored. A title lacking a password column is refused
    // when passwords must come from the file, yet accepted when they are generated.
    const PlanCase cases[] = {
        {"ann,1,pw,r@x\n", kImportFromFile | kImportAllDetails, true, "pw", "r@x"},
        {"ann,1,r@x\n", kImportRandom | kImportAllDetails, true, "bacedif", "r@x"},
        {"ann,1,pw,r@x\n", kImportFromFile, true, "pw", ""},
        {"ann,1\n", kImportUserName, true, "ann", ""},
        {"ann,1\n", kImportFixed, true, "kestrels", ""},
        {"ann,1," + scrambled + "\n", kImportFromFile | kImportEncrypted, true, "pw", ""},
        {reimport + "ann,1," + scrambled + ",r@x,,0,1,1\n", kImportDefault, true, "pw", "r@x"},
        {"\"User Id\",\"Admin\"\nann,1\n", kImportReimport | kImportFromFile, false, "", ""},
        {"\"User Id\",\"Admin\"\nann,1\n", kImportReimport | kImportRandom, true, "bacedif", ""},
        {"User,Admin\nann,1\n", kImportReimport | kImportRandom, false, "", ""},
    };
    for (const PlanCase& c : cases) {
        ParsedImport p = ParseUserCsv(c.text, c.options, [] { return std::string("bacedif"); });
        ASSERT_EQ(c.ok, p.ok) << c.text;
        if (!c.ok) {
            EXPECT_TRUE(p.users.empty());
            continue;
        }
        ASSERT_EQ(1u, p.users.size()) << c.text;
        EXPECT_EQ(c.password, p.users[0].password) << c.text;
        EXPECT_EQ(c.reply, p.users[0].replyAddress) << c.text;
        EXPECT_TRUE(p.users[0].administrator);
    }
}

TEST(UserCsvTest, LinesWithSpacesAreSkippedAndBadIdsStopEverything) {
    // Three lines are skipped without an error: an id with a space, a line with a single field,
    // and an empty id. That leaves ann and bob.
    ParsedImport p = ParseUserCsv("ann,1\n\"b c\",1\nx\n,1\nbob,0\n", kImportRandom, [] { return std::string("p"); });
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(2u, p.users.size());
    EXPECT_EQ("bob", p.users[1].userId);
    // The valid "ann" line comes first in both texts and must still not be returned: an import is
    // taken whole or not at all.
    for (const std::string& bad : {std::string("ann,1\na/b,0\n"), "ann,1\n" + std::string(1100, 'x') + "\n"}) {
        ParsedImport q = ParseUserCsv(bad, kImportRandom, [] { return std::string("p"); });
        EXPECT_FALSE(q.ok);
        EXPECT_TRUE(q.users.empty());
    }
}

TEST(UserCsvTest, RandomPasswordsAlternateConsonantsAndVowels) {
    // The result is random, so one round would try too few letters.
    for (int i = 0; i < 50; ++i) {
        const std::string p = RandomImportPassword();
        ASSERT_EQ(7u, p.size());
        for (size_t k = 0; k < 7; ++k) {
            // Places 0, 2, 4 and 6 hold consonants, the odd ones vowels; "y" counts as a vowel
            // only.
            const std::string set = k % 2 ? "aeiouy" : "bcdfghjklmnpqrstvwxz";
            EXPECT_NE(std::string::npos, set.find(p[k])) << p;
        }
    }
}

}  // namespace
}  // namespace qelta
