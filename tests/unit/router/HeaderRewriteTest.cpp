// HeaderRewriteTest - RewriteAddressList through its two field rewriters:
// which addresses change, what text around them survives, and the
// separators of the output.
#include "router/HeaderRewrite.h"

#include <gtest/gtest.h>

#include "fuzz/AddressHarness.h"

namespace qelta {
namespace {

// Runs header values through the two field rewriters and compares the exact output text. The table
// tests copy each input, rewrite the copy in place, check result and text, then run the same input
// through the address harness. The remaining tests cover refusals, where the rewriter returns
// false and the value must stay as it was. The cases depend on process-wide published settings,
// which the fixture installs around each test.
struct RewriteCase {
    const char* input;
    const char* want;
};

class HeaderRewriteTest : public ::testing::Test {
 protected:
    void SetUp() override { harness::InstallAddressWorld(); }
    // Installing the world again here keeps settings published by one test, such as the cleared
    // default domain in the last one, from carrying over to whatever runs next.
    void TearDown() override { harness::InstallAddressWorld(); }
};

TEST_F(HeaderRewriteTest, DefaultDomainForBareAddresses) {
    const RewriteCase cases[] = {
        {"fred, joe", "fred@lan.example,\njoe@lan.example"},
        {"Fred Bloggs <fred>", "Fred Bloggs <fred@lan.example>"},
        // A quoted word stays between the words around it.
        {"John \"Q\" Public <jqp>", "John \"Q\" Public <jqp@lan.example>"},
        {"\"Smith, John\" <js>, x@y.com", "\"Smith, John\" <js@lan.example>,\n x@y.com"},
        {"\"a\\\"b\" <c>", "\"a\\\"b\" <c@lan.example>"},
        {"fred (Fred, the boss)", "fred@lan.example(Fred, the boss)"},
        {"x@y.com (c), <z@y.com>", "x@y.com (c),\n <z@y.com>"},
        {"\"joe smith\"@host.example", "\"joe smith\"@host.example"},
        {"<>", "<>"},
        {"Fred <fred", "Fred <fred@lan.example"},
        // A stray ")" does not swallow the separators after it.
        {"a), b", "a)@lan.example,\nb@lan.example"},
        {"", ""},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::string value = c.input;
        // True does not mean the text changed: "<>" comes back as it was and still returns true.
        EXPECT_TRUE(AddDefaultDomainToHeader("to", value));
        EXPECT_EQ(value, c.want);
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

TEST_F(HeaderRewriteTest, ReplyAddressesStandAlone) {
    const RewriteCase cases[] = {
        {"Mary M <mary>, someone@far.example", "mary.m@lan.example,\n someone@far.example"},
        {"mary (Mary M)", "mary.m@lan.example"},
        {"Dear <mary> (c), <joe@lan.example>",
         "mary.m@lan.example,\nJoe Bloggs <joe.bloggs@isp.example>"},
        {"\"The \\\"Boss\\\"\" <MARY@lan.example>", "mary.m@lan.example"},
        {"Fred <fred@lan.example>", "Fred <fred@lan.example>"},          // no reply address
        {"Who <nobody@lan.example>", "Who <nobody@lan.example>"},        // no such user
        {"Joe <joe@far.example>", "Joe <joe@far.example>"},              // not local
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::string value = c.input;
        EXPECT_TRUE(MapReplyAddressHeader("Reply-To", value));
        EXPECT_EQ(value, c.want);
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

TEST_F(HeaderRewriteTest, OnlyAddressFieldsAreRewritten) {
    for (const char* field : {"To", "FROM", "reply-to", "Cc", "Sender", "Return-Receipt-To"}) {
        EXPECT_TRUE(IsAddressField(field)) << field;
    }
    // Matching ignores case but is otherwise exact, so "To " with its trailing space is refused.
    for (const char* field : {"Subject", "Bcc", "Resent-To", "To ", ""}) {
        EXPECT_FALSE(IsAddressField(field)) << field;
        std::string value = "fred, mary";
        EXPECT_FALSE(AddDefaultDomainToHeader(field, value));
        EXPECT_FALSE(MapReplyAddressHeader(field, value));
        EXPECT_EQ(value, "fred, mary");
    }
}

TEST_F(HeaderRewriteTest, NoDefaultDomainLeavesTheValue) {
    auto s = harness::WorldSettings();
    s->DefaultDomain.clear();
    PublishSettings(s);
    std::string value = "fred, joe";
    // Without a default domain even an address field returns false.
    EXPECT_FALSE(AddDefaultDomainToHeader("To", value));
    EXPECT_EQ(value, "fred, joe");
}

}  // namespace
}  // namespace qelta
