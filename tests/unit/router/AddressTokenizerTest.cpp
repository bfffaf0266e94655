// AddressTokenizerTest - token kinds, comment recording and the ends of
// unclosed constructs.
#include "router/AddressTokenizer.h"

#include <gtest/gtest.h>

#include "fuzz/AddressHarness.h"

namespace qelta {
namespace {

struct TokenCase {
    const char* input;
    bool record;
    AddressTokens want;
};

class AddressTokenizerTest : public ::testing::Test {
 protected:
    void SetUp() override { harness::InstallAddressWorld(); }
};

TEST_F(AddressTokenizerTest, TokenKinds) {
    const TokenCase cases[] = {
        {"Fred Bloggs <fred@lan.example>", false,
         {"Fred", " ", "Bloggs", " ", "<", "fred", "@", "lan", ".", "example", ">"}},
        {"\"Smith, John\" <js@x.com>", false, {"Smith, John", "<", "js", "@", "x", ".", "com", ">"}},
        {"a;b:c,d", false, {"a", ";", "b", ":", "c", ",", "d"}},
        // Only a space after a word is a token, and only one per run.
        {"  a \t b  <c>", false, {"a", " ", "b", " ", "<", "c", ">"}},
        {"\"q\" w", false, {"q", "w"}},
        {"x@[10.0.0.1]", false, {"x", "@", "[10.0.0.1]"}},
        {"x@[1.2\\]3]", false, {"x", "@", "[1.2]3]"}},
        {"\"a\\\"b\"", false, {"a\"b"}},
        {"\"\"x", false, {"x"}},
        {"fred@x (Fred (the) Bloggs)", true, {"fred", "@", "x", " ", "(Fred (the) Bloggs"}},
        {"fred@x (Fred (the) Bloggs)", false, {"fred", "@", "x", " "}},
        {"a(b\\)c)d", true, {"a", "(b)c", "d"}},
        {"a () b", true, {"a", " ", "b"}},
        // Unclosed or cut-off constructs end at the end of the value.
        {"fred (open", true, {"fred", " "}},
        {"x (ab\\", true, {"x", " "}},
        {"\"abc def", false, {"abc def"}},
        {"\"abc\\", false, {"abc"}},
        {"[1.2", false, {"[1.2"}},
        {"[1\\", false, {"[1"}},
        {"a\\", false, {"a\\"}},
        {"", false, {}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.input);
        AddressTokens tokens{"stale"};
        EXPECT_EQ(TokenizeAddress(c.input, tokens, c.record), c.want.size());
        EXPECT_EQ(tokens, c.want);
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

// The value is a view into a longer buffer: what lies behind its end must
// never show up in a token.
TEST_F(AddressTokenizerTest, NeverReadsBehindTheValue) {
    const std::string buffer = "ab\\\"XYZ\"";
    const std::string_view cuts[] = {
        std::string_view(buffer.data(), 3),       // trailing backslash
        std::string_view("\"ab\\\"XYZ\"", 4),     // quote with trailing backslash
        std::string_view("(ab\\)XYZ)", 4),        // comment with trailing backslash
        std::string_view("[ab\\]XYZ]", 4),        // literal with trailing backslash
        std::string_view("\"abXYZ\"", 3),         // unclosed quote
    };
    for (std::string_view v : cuts) {
        SCOPED_TRACE(std::string(v));
        for (bool record : {false, true}) {
            AddressTokens tokens;
            TokenizeAddress(v, tokens, record);
            for (const std::string& t : tokens) EXPECT_EQ(t.find("XYZ"), std::string::npos) << t;
        }
        EXPECT_EQ(harness::RunAddressHarness(v), "");
    }
}

TEST(AddressTrimTest, TrimsTheFourBlanks) {
    EXPECT_EQ(TrimAddressText(" \t\r\nab c\n\r\t "), "ab c");
    EXPECT_EQ(TrimAddressTextLeft(" \tab "), "ab ");
    EXPECT_EQ(TrimAddressText(" \t "), "");
}

}  // namespace
}  // namespace qelta
