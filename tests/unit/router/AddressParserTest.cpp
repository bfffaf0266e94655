// AddressParserTest - GetAddrSpec and its list walk, GetFirstAddrSpec,
// single-address routing names, IsSingleAddressName and SplitAddress.
#include "router/AddressParser.h"

#include <gtest/gtest.h>

#include <thread>

#include "fuzz/AddressHarness.h"
#include "router/ParseLock.h"
#include "unit/router/RouterTestSupport.h"

namespace qelta {
namespace {

using Addresses = std::vector<std::string>;

// Installs the harness's address world around each test, so a test that publishes settings of its
// own, such as the one without a fax server, does not pass them on to its neighbours.
class AddressParserTest : public ::testing::Test {
 protected:
    void SetUp() override { harness::InstallAddressWorld(); }
    void TearDown() override { harness::InstallAddressWorld(); }
};

// One header value and the addresses expected from it when a phrase may precede the address and
// when it may not. A single word or a quoted string before "<" is accepted even without a phrase;
// two words, as in "Fred Bloggs <...>", then yield nothing.
struct ListCase {
    const char* input;
    Addresses withPhrase;
    Addresses withoutPhrase;
};

TEST_F(AddressParserTest, AddressListsWithAndWithoutPhrase) {
    const ListCase cases[] = {
        {"Fred Bloggs <fred@lan.example>", {"fred@lan.example"}, {}},
        {"fred@lan.example", {"fred@lan.example"}, {"fred@lan.example"}},
        {"<fred>", {"fred"}, {"fred"}},
        {"fred", {}, {}},
        {"fred@x (Fred, the boss)", {"fred@x"}, {"fred@x"}},
        {"\"Smith, John\" <js@x.com>, joe@y.com", {"js@x.com", "joe@y.com"}, {"js@x.com", "joe@y.com"}},
        {"John \"Q\" Public <jqp@x.com>", {"jqp@x.com"}, {}},
        {"<fred@x> (c), joe@y", {"fred@x", "joe@y"}, {"fred@x", "joe@y"}},
        {"a@b, , c@d", {"a@b", "c@d"}, {"a@b", "c@d"}},
        {"joe@y; fred@x", {"joe@y"}, {"joe@y"}},
        // Without a phrase the address ends at the space, so the list ends too.
        {"fred@x trailing, joe@y", {"fred@x", "joe@y"}, {"fred@x"}},
        {"<@relay.example:fred@x.com>", {"fred@x.com"}, {"fred@x.com"}},
        {"<@a.example,@b.example:fred@x.com>", {"fred@x.com"}, {"fred@x.com"}},
        {"<@relay.example>, joe@y", {"joe@y"}, {"joe@y"}},
        {"<f(c)red@x>", {"fred@x"}, {"fred@x"}},
        {"<fred@x", {"fred@x"}, {"fred@x"}},
        {"", {}, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.input);
        AddressTokens tokens;
        // Tokenized once for both walks, so the first walk must leave the tokens as it found them.
        TokenizeAddress(c.input, tokens, false);
        EXPECT_EQ(GetAddrSpecList(tokens, true), c.withPhrase);
        EXPECT_EQ(GetAddrSpecList(tokens, false), c.withoutPhrase);
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

// The first entry decides, not the first address that can be found: "<@relay.example>, joe@y"
// gives an empty result here, while the list walk above goes on to joe@y.
TEST_F(AddressParserTest, FirstAddressOfAValue) {
    const struct {
        const char* input;
        bool phrase;
        const char* want;
    } cases[] = {
        {"Fred <fred@x>, joe@y", true, "fred@x"},
        {"Fred <fred@x>, joe@y", false, "fred@x"},
        {"Fred Bloggs <fred@x>, joe@y", false, ""},
        {"<@relay.example>, joe@y", true, ""},
        {"fred", true, ""},
        {"\"Bloggs, Fred\" <fred@x>", false, "fred@x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFirstAddrSpec(c.input, c.phrase), c.want) << c.input;
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

// The index names the token after the address, also when the caller starts
// on the space behind a word (the "for" of a Received field).
TEST_F(AddressParserTest, IndexLandsBehindTheAddress) {
    AddressTokens tokens;
    TokenizeAddress("for fred@x, joe@y", tokens, false);
    // The tokens are "for", " ", "fred", "@", "x", ",", and so on. Starting at 1, the space, the
    // call has to move the index to 5.
    size_t index = 1;
    EXPECT_EQ(GetAddrSpec(tokens, index, false), "fred@x");
    ASSERT_LT(index, tokens.size());
    EXPECT_EQ(tokens[index], ",");

    TokenizeAddress("Fred <fred@x>, joe@y", tokens, false);
    // Here the index goes from 0 to 7: the closing ">" at 6 belongs to the address and is passed
    // as well.
    index = 0;
    EXPECT_EQ(GetAddrSpec(tokens, index, true), "fred@x");
    EXPECT_EQ(tokens[index], ",");
}

TEST_F(AddressParserTest, RouteWithoutColonIsLoggedAndEmpty) {
    test::LogCapture logs;
    EXPECT_EQ(GetFirstAddrSpec("<@relay.example>", true), "");
    EXPECT_NE(logs.ErrorLog().find("Invalid Route in header"), std::string::npos);
}

// Header routing holds ParseLock and may call GetFirstAddrSpec inside it;
// another thread must wait for it.
TEST_F(AddressParserTest, GetFirstAddrSpecTakesParseLock) {
    // The mutex is recursive, so the call below can lock it again on this thread; with a plain
    // mutex it would hang.
    std::lock_guard<std::recursive_mutex> held(ParseLock());
    EXPECT_EQ(GetFirstAddrSpec("Fred <fred@x>", true), "fred@x");
    // Starts as true so that the test fails unless the other thread really tried and was refused.
    bool otherGotIt = true;
    std::thread other([&] {
        // Has to run on another thread, because try_lock succeeds for the thread that already owns
        // a recursive mutex.
        otherGotIt = ParseLock().try_lock();
        if (otherGotIt) ParseLock().unlock();
    });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

struct SingleCase {
    const char* input;
    Addresses want;
};

TEST_F(AddressParserTest, SingleAddressRoutingNames) {
    const SingleCase cases[] = {
        {"fred@lan.example (joe)", {"joe"}},
        {"fred@lan.example (nobody here)", {"fred@lan.example"}},
        {"Joe Smith <fred@lan.example>", {"fred@lan.example"}},
        {"joe <fred@lan.example>", {"joe"}},
        {"<fred@lan.example (sales)> (joe)", {"sales"}},
        // The address ends at ">": a comment after it names nobody.
        {"<fred@lan.example> (joe)", {"fred@lan.example"}},
        {"Some One <fred@lan.example> (joe), b@lan.example (staff)", {"fred@lan.example", "staff"}},
        {"someone@far.example (joe)", {"someone@far.example"}},
        {"fred", {"fred"}},
        {"fred@lan.example (0123-456)", {"0123-456"}},
        {"a@lan.example (staff), b@lan.example (ListServer)", {"staff", "ListServer"}},
        {"a@lan.example (internal)", {"a@lan.example"}},
        {"x@lan.example (anything@shop.example)", {"anything@shop.example"}},
        {"x@lan.example (relay)", {"relay"}},
        {"x@lan.example (y@fwd.example)", {"y@fwd.example"}},
        {"<@r.example:fred@lan.example>", {"fred@lan.example"}},
        {"<@r.example>", {}},
        {"", {}},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.input);
        AddressTokens tokens;
        // Comments must be recorded here, since the tokenizer otherwise drops them and the names
        // in them would be lost.
        TokenizeAddress(c.input, tokens, true);
        EXPECT_EQ(GetSingleAddressList(tokens, 0), c.want);
        EXPECT_EQ(harness::RunAddressHarness(c.input), "");
    }
}

TEST_F(AddressParserTest, SingleAddressNeedsAServerThatRoutesThatWay) {
    test::LogCapture logs;
    AddressTokens tokens;
    TokenizeAddress("fred@lan.example (joe)", tokens, true);
    for (int server : {-1, 1, 2}) {
        // Reset for each server number, so that every call starts at the first token whatever the
        // one before did to the index.
        size_t index = 0;
        EXPECT_EQ(GetAddrSpecSingleAddress(tokens, index, server), "") << server;
    }
    EXPECT_NE(logs.ErrorLog().find("GetAddrSpecSingleAddress - iMailServer = -1"), std::string::npos);
    EXPECT_EQ(logs.MainLog().find("not SingleAddress routing"), std::string::npos);
}

TEST_F(AddressParserTest, NamesThisServerDeliversTo) {
    const std::pair<const char*, bool> cases[] = {
        {"fred", true},           {"FRED@lan.example", true},  {"sales", true},
        {"x@SHOP.example", true}, {"x@old.example", true},     {"info@lan.example", true},
        {"info", false},          {"staff", true},             {"internal", false},
        {"listserver", true},     {"relay", true},             {"q@fwd.example", true},
        {"+44(0)1", true},        {"+44 (0)1", false},         {"", true},
        {"nobody", false},        {"nobody@shop.example.org", false},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(IsSingleAddressName(text, 0), want) << text;
        EXPECT_EQ(harness::RunAddressHarness(text), "");
    }
}

// With no fax server named, numbers are refused, and so is the empty name, which the table above
// accepts.
TEST_F(AddressParserTest, TelephoneNumbersOnlyWithAFaxServer) {
    auto s = harness::WorldSettings();
    s->FaxServerName.clear();
    PublishSettings(s);
    EXPECT_FALSE(IsSingleAddressName("0123-456", 0));
    EXPECT_FALSE(IsSingleAddressName("", 0));
}

// The split is at the first "@", so "a@b@c" becomes "a" and "b@c".
TEST(SplitAddressTest, LocalPartAndDomain) {
    const struct {
        const char *in, *local, *domain;
    } cases[] = {
        {"a@b", "a", "b"}, {"a", "a", ""}, {"a@b@c", "a", "b@c"}, {"@b", "", "b"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        // A leftover value shows that the domain is overwritten even when the input has no "@".
        std::string domain = "stale";
        EXPECT_EQ(SplitAddress(c.in, domain), c.local) << c.in;
        EXPECT_EQ(domain, c.domain) << c.in;
    }
}

}  // namespace
}  // namespace qelta
