// Tests of routing a downloaded message on its header, by routing method.
#include <gtest/gtest.h>

#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Feeds header lines one at a time to a Router and compares the recipients it collects with an
// expected text. The table test writes a case's values into the first mail server's settings,
// publishes them and only then makes the Router. Feed cuts the header at each LF and closes it
// with an empty line. The single tests cover NULs, names in the subject, sender data and an
// overlong field.
struct HeaderCase {
    const char* name;
    uint32_t method;
    const char* routingFields;
    uint32_t useReceived;
    const char* header;   // lines separated by "\n", without the empty line
    const char* expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderRoutingTest : public DeliveryFixture,
                          public ::testing::WithParamInterface<HeaderCase> {
protected:
    static void Feed(Router& router, const std::string& header, bool envelopeKnown = false) {
        size_t pos = 0;
        while (pos < header.size()) {
            size_t end = header.find('\n', pos);
            if (end == std::string::npos) end = header.size();
            router.ProcessHeaderLine(header.substr(pos, end - pos), 0, envelopeKnown);
            pos = end + 1;
        }
        // A field may go on in the next line, so the last one is known to be complete only when
        // this empty line arrives.
        router.ProcessHeaderLine("", 0, envelopeKnown);
    }
};

TEST_P(HeaderRoutingTest, Routes) {
    const HeaderCase& c = GetParam();
    MailServerConfig& server = settings_.MailServers[0];
    server.RoutingMethod = c.method;
    server.RoutingFields = c.routingFields;
    server.UseReceivedFields = c.useReceived;
    // Set in every case, yet only method 0 is expected to use it: SpecialFieldPrefixMissing runs
    // with method 1, finds nothing and must stay empty.
    server.SingleRoute = "bob";
    Publish();
    Router router;
    Feed(router, c.header);
    EXPECT_EQ(Describe(router), c.expected);
    EXPECT_FALSE(router.HeaderActive());
}

const HeaderCase kHeaderCases[] = {
    {"RecipientFields", 1, "", 1,
     "To: Ann <ann@example.org>, x@outside.net\nCc: bob@example.org\nBcc: <postmaster>, carl",
     "ann bob postmaster"},
    {"FoldedField", 1, "", 1, "To: ann@example.org,\n\tbob@example.org", "ann bob"},
    {"SpecialFieldReplacesTheOthers", 1, "X-Deliver-To", 1,
     "To: ann@example.org\nX-Deliver-To: bob@example.org\nCc: postmaster", "bob"},
    {"SpecialFieldTemplate", 1, "X-Env: for <*>\r\nX-Other", 1,
     "To: ann@example.org\nX-Env: mail for <postmaster> today", "postmaster"},
    {"SpecialFieldPrefixMissing", 1, "X-Env: for <*>", 1, "X-Env: bob@example.org", ""},
    {"ReceivedForWhenNothingElse", 1, "", 0,
     "Received: from a by b for <bob@example.org>; Tue\nTo: list@outside.net", "bob"},
    {"ReceivedForUnusedWhenSwitchedOff", 1, "", 0,
     "Received: from a by b for <bob@example.org>; Tue\nTo: ann@example.org", "ann"},
    {"OnlyTheFirstAcceptedReceivedCounts", 1, "", 1,
     "Received: by b for <joe@outside.net>\nReceived: by b for <bob@example.org>\n"
     "Received: by c for <postmaster@example.org>\nTo: ann@example.org",
     "ann bob"},
    {"ApparentlyTo", 1, "", 1, "Apparently-To: <bob@example.org>", "bob"},
    {"AlwaysToOneMailbox", 0, "", 1, "To: ann@example.org\nCc: postmaster", "bob"},
    {"SingleAddressPrefersAUserNamedInAComment", 3, "", 1, "To: info@example.org (ann)", "ann"},
};

INSTANTIATE_TEST_SUITE_P(Methods, HeaderRoutingTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A NUL inside a field (as a provider may hand over) must not hide the
// addresses around it: the message still reaches its addressee.
TEST_F(HeaderRoutingTest, NulInsideAFieldStillRoutes) {
    settings_.MailServers[0].RoutingMethod = 1;
    Publish();
    using namespace std::string_literals;
    // The s suffix keeps the whole length of the literal; a plain const char* would end at the NUL
    // and the cases would test nothing.
    struct Case {
        std::string header;
        const char* expected;
    } cases[] = {
        {"To: ann@example.org\0junk"s, "ann"},
        {"To: \0ann@example.org"s, "ann"},
        {"To: Ann\0 <ann@example.org>"s, "ann"},
        {"To: x@outside.net,\0 bob@example.org"s, "bob"},
    };
    for (const Case& c : cases) {
        Router router;
        Feed(router, c.header);
        EXPECT_EQ(Describe(router), c.expected) << c.header;
    }
}

TEST_F(HeaderRoutingTest, SubjectSearch) {
    settings_.MailServers[0].RoutingMethod = 2;
    Publish();
    Router router;
    // Method 2 takes names in braces from the subject and ignores To. The doubled brace before
    // postmaster does no harm, while "{ann" is never closed and so names nobody.
    Feed(router, "To: ann@example.org\nSubject: for {bob} and {{postmaster}, {ann");
    EXPECT_EQ(Describe(router), "bob postmaster");
    EXPECT_EQ(router.Subject(), " for {bob} and {{postmaster}, {ann");
}

TEST_F(HeaderRoutingTest, SenderReplyToAndSubjectWhateverTheMethod) {
    Router router;
    Feed(router,
         "Sender: list-owner@outside.net\nFrom: Joe Bloggs <joe@outside.net>\n"
         "Reply-To: <help@outside.net>\nTo: ann@example.org\nSubject: Hello",
         true);
    EXPECT_EQ(Describe(router), "");   // the envelope gave the recipients
    // From wins over Sender although Sender stands first in the header; the next router shows
    // Sender being used when there is no From.
    EXPECT_EQ(router.Sender(), "joe@outside.net");
    EXPECT_EQ(router.ReplyTo(), "help@outside.net");
    EXPECT_EQ(router.Subject(), " Hello");

    Router senderOnly;
    Feed(senderOnly, "Sender: list-owner@outside.net\nTo: ann@example.org");
    EXPECT_EQ(senderOnly.Sender(), "list-owner@outside.net");
    EXPECT_EQ(Describe(senderOnly), "ann");

    // A redirection starts the header again with sender and subject kept.
    senderOnly.ResetRecipients();
    EXPECT_TRUE(senderOnly.HeaderActive());
    EXPECT_EQ(Describe(senderOnly), "");
    EXPECT_EQ(senderOnly.Sender(), "list-owner@outside.net");
}

// An endless folded field (a provider's continuation lines for ever) is
// kept to its first megabyte: what came before the cut still routes, and
// the fields after it are read as usual.
TEST_F(HeaderRoutingTest, EndlessFoldedFieldIsCut) {
    Router router;
    router.ProcessHeaderLine("To: ann@example.org,", 0, false);
    const std::string fold = "\t" + std::string(1000, 'x');
    // The leading tab makes each line a continuation. At 1001 characters a line, the field passes
    // one megabyte after about 1050 of the 3000 lines.
    for (int i = 0; i < 3000; ++i) router.ProcessHeaderLine(fold, 0, false);
    router.ProcessHeaderLine("Cc: bob@example.org", 0, false);
    router.ProcessHeaderLine("", 0, false);
    EXPECT_EQ(Describe(router), "ann bob");
    EXPECT_TRUE(Contains(MainLog(), "Header field To longer than 1 MB unfolded"));
}

}  // namespace
}  // namespace qelta::testing
