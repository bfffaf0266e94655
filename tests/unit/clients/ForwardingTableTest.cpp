// Tests of SMTPFWD.DAT: reading hand-made tables, matching addresses by rule
// set, the send-as address and the loop refusal.
#include "clients/ForwardingTable.h"

#include <gtest/gtest.h>

#include "clients/Forwarder.h"
#include "router/AddressLookups.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Covers the forwarding table from its text to the router's decision. ParseForwardingTable turns
// text into rules in file order and refuses those that would loop, with the caller's function
// saying which addresses are local. RuleMatches and SendAsAddress are tested on single rules made
// by hand. IsForwardedAddress, ForwardingRoute and the router answer from the loaded table, so
// those tests write SMTPFWD.DAT and call LoadForwardingTable before they ask.
std::string Fixture(const char* name) { return ReadBytes(std::string(QELTA_FIXTURES) + "/smtpfwd/" + name); }

bool ExampleOrg(std::string_view address) {
    // "@example.org" has 12 characters, so the longer length demands something before the "@". The
    // pattern "*@example.org" has 13 and counts as local, which the loop check needs.
    return address.size() > 12 && address.substr(address.size() - 12) == "@example.org";
}

// Adds nothing to the delivery fixture; it gives these tests a suite name of their own.
class ForwardingTableTest : public DeliveryFixture {};

TEST_F(ForwardingTableTest, HandMadeTableGivesItsRulesAndNamesEveryBadLine) {
    const std::vector<ForwardRule> rules = ParseForwardingTable(Fixture("office.dat"), ExampleOrg);
    struct Want {
        const char* pattern;
        const char* target;
        const char* sendAs;
        int line;
    };
    const Want want[] = {
        {"fred", "branch-host", "", 3},
        {"*@branch.example", "branch.example.net:2525", "*@branch.test", 4},
        {"sales", "10.0.0.7 tls=require", "orders@branch.test", 5},
        {"~", "mx:fallback.example tls=noverify,off", "", 6},
        {"*", "*", "", 8},
    };
    // Asserted, because the loop takes its index from the rules and uses it on the table above.
    ASSERT_EQ(rules.size(), std::size(want));
    for (size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(want[i].pattern);
        EXPECT_EQ(rules[i].pattern, want[i].pattern);
        EXPECT_EQ(rules[i].target, want[i].target);
        EXPECT_EQ(rules[i].sendAs, want[i].sendAs);
        EXPECT_EQ(rules[i].line, want[i].line);
    }
    // A line with a pattern only: its number counts the comment lines too.
    EXPECT_TRUE(Contains(MainLog(), "SMTPFWD.DAT Format Error - Line 7\r\n"));
    EXPECT_TRUE(Contains(MainLog(), "SMTP Fwd: *@branch.example -> branch.example.net:2525 as *@branch.test\r\n"));
}

TEST_F(ForwardingTableTest, RulesThatWouldLoopOrCannotBeReadAreRefused) {
    // A refused line costs only itself: "dave" is read although other lines of the table are bad.
    const std::vector<ForwardRule> rules = ParseForwardingTable(Fixture("refused.dat"), ExampleOrg);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].pattern, "dave");
    const std::string log = MainLog();
    // Both refusals name an address under example.org, which ExampleOrg calls local. Mail sent on
    // to it would come back to this table.
    EXPECT_TRUE(Contains(log, "SMTPFWD.DAT Line 2 refused - ann would forward to ann@example.org"));
    EXPECT_TRUE(Contains(log, "SMTPFWD.DAT Line 3 refused - *@elsewhere.example would forward to *@example.org"));
    EXPECT_TRUE(Contains(log, "SMTPFWD.DAT Format Error - Line 4\r\n"));   // unknown tls word
    EXPECT_TRUE(Contains(log, "SMTPFWD.DAT Format Error - Line 5\r\n"));   // option where the target goes
    EXPECT_TRUE(Contains(log, "SMTPFWD.DAT Format Error - Line 8\r\n"));   // "mx:" without a domain
}

TEST_F(ForwardingTableTest, LastLineWithoutLineEndAndMissingFile) {
    // The last line counts even when the file stops without a line end.
    const std::vector<ForwardRule> rules = ParseForwardingTable(Fixture("noeol.dat"), ExampleOrg);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].target, "branch-host");

    // The table read from the base directory, then gone with the file.
    WriteBytes(Path("SMTPFWD.DAT"), "fred branch-host\r\n");
    LoadForwardingTable();
    EXPECT_TRUE(IsForwardedAddress("fred@example.org", kForwardAllRules));
    fs::remove(Path("SMTPFWD.DAT"));
    // Loading without a file empties the table. Keeping the old rules would go on forwarding after
    // the administrator removed them.
    LoadForwardingTable();
    EXPECT_FALSE(IsForwardedAddress("fred@example.org", kForwardAllRules));
}

TEST(ForwardRuleMatch, PatternsByRuleSet) {
    struct Case {
        const char* pattern;
        const char* address;
        const char* local;   // local part when the address is ours
        // The kinds of rule that may match, as bits joined with "|". A pattern of another kind
        // fails even when the address fits.
        uint32_t ruleSet;
        bool match;
    };
    // Plain names, "*" and "~" need a local part, so they never take an address from elsewhere.
    // "~" also needs its own bit, by which the caller says that the address is unknown.
    // "*@branch.example" wants exactly that domain: neither a subdomain nor the bare domain
    // without "@" will do, though case is ignored.
    const Case cases[] = {
        {"fred", "fred@example.org", "fred", kForwardLocalNameRules, true},
        {"fred", "FRED@example.org", "FRED", kForwardAllRules, true},
        {"fred", "fred@example.org", "fred", kForwardAddressRules, false},
        {"fred", "fred@elsewhere.example", "", kForwardAllRules, false},
        {"*", "anyone@example.org", "anyone", kForwardLocalNameRules, true},
        {"*", "anyone@elsewhere.example", "", kForwardAllRules, false},
        {"~", "nobody@example.org", "nobody", kForwardUnknownRule, true},
        {"~", "nobody@example.org", "nobody", kForwardAddressRules | kForwardLocalNameRules, false},
        {"~", "nobody@elsewhere.example", "", kForwardAllRules, false},
        {"*@branch.example", "anna@Branch.Example", "", kForwardAddressRules, true},
        {"*@branch.example", "anna@sub.branch.example", "", kForwardAllRules, false},
        {"*@branch.example", "branch.example", "", kForwardAllRules, false},
        {"*@branch.example", "anna@branch.example", "", kForwardLocalNameRules, false},
        {"kim@branch.net", "KIM@branch.net", "", kForwardAddressRules, true},
        {"kim@branch.net", "kim@branch.net.example", "", kForwardAllRules, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.address);
        ForwardRule rule;
        rule.pattern = c.pattern;
        EXPECT_EQ(RuleMatches(rule, c.address, c.local, c.ruleSet), c.match);
    }
}

TEST(ForwardRuleSendAs, EachForm) {
    struct Case {
        const char* pattern;
        const char* sendAs;
        const char* address;
        const char* want;
    };
    const Case cases[] = {
        {"fred", "", "fred@example.org", "fred@example.org"},
        {"*@branch.example", "*@branch.test", "anna@branch.example", "anna@branch.test"},
        {"*@branch.example", "orders@branch.test", "anna@branch.example", "orders@branch.test"},
        {"fred", "*@branch.test", "fred@example.org", "*@branch.test"},   // "*@" only with a "*@" pattern
        {"*@branch.example", "*@branch.test", "anna", "anna@branch.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ForwardRule rule;
        rule.pattern = c.pattern;
        rule.sendAs = c.sendAs;
        EXPECT_EQ(SendAsAddress(rule, c.address), c.want);
    }
}

TEST_F(ForwardingTableTest, FirstMatchingRuleRoutesAndLocalNamesNeedALocalAddress) {
    // The two "anna" lines show that order decides: second-host is never reached.
    WriteBytes(Path("SMTPFWD.DAT"),
               "*@branch.example branch:2525 *@branch.test\r\n"
               "anna first-host\r\n"
               "anna second-host\r\n");
    LoadForwardingTable();
    std::string target, sendAs;
    ASSERT_TRUE(ForwardingRoute("anna@example.org", target, sendAs));
    EXPECT_EQ(target, "first-host");
    // The rule names no send-as address, so the original one is kept.
    EXPECT_EQ(sendAs, "anna@example.org");
    // The same two strings are passed again and must be overwritten by the new match.
    ASSERT_TRUE(ForwardingRoute("anna@branch.example", target, sendAs));
    EXPECT_EQ(target, "branch:2525");
    EXPECT_EQ(sendAs, "anna@branch.test");
    // The name fits the "anna" rules, but the domain is not local, and the "*@" rule is for
    // another domain.
    EXPECT_FALSE(ForwardingRoute("anna@elsewhere.example", target, sendAs));
    const std::string log = MainLog();
    EXPECT_TRUE(Contains(log, "CreateForwardingQueueFile - anna@example.org\r\n"));
    EXPECT_TRUE(Contains(log, "SMTP Fwd: anna@branch.example - send to branch:2525 as anna@branch.test\r\n"));
}

}  // namespace
}  // namespace qelta::testing

namespace qelta::testing {
namespace {

// The router asking the real table: which recipients become forwarded ones.
TEST_F(ForwardingTableTest, RouterForwardsByTheTable) {
    // Connects the table to the router. The tests above call the table's functions directly and do
    // without it.
    InstallForwarding();
    WriteBytes(Path("SMTPFWD.DAT"),
               "ann branch-host\r\n"
               "*@branch.example branch-host\r\n"
               "~ catch-all-host\r\n");
    LoadForwardingTable();
    struct Case {
        const char* address;
        const char* want;
    };
    // "~" stands in the table for every case, yet bob is delivered locally: the rule is only for
    // local addresses without a user. The last address has a foreign domain, so "~" does not take
    // it either.
    const Case cases[] = {
        {"ann@example.org", "ann@example.org(forwarded)"},     // a local name rule before the user
        {"bob@example.org", "bob"},                            // a user, no rule
        {"nobody@example.org", "nobody@example.org(forwarded)"},   // unknown: the "~" rule
        {"kim@branch.example", "kim@branch.example(forwarded)"},
        {"kim@elsewhere.example", ""},   // neither local nor forwarded: not ours to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new router for each address, so that Describe shows one recipient and not the sum of
        // the cases before.
        Router router;
        router.SetSender("bob@example.org");
        router.AddRecipient(c.address, true, true, 0, -1, true, true);
        EXPECT_EQ(Describe(router), c.want);
    }
    // The same address asked twice with one argument changed: ann has a forwarding rule, and the
    // caller decides whether a forwarded address counts as local.
    EXPECT_FALSE(IsLocalAddress("ann@example.org", true, -1, 0, kForwardedNotLocal, false));
    EXPECT_TRUE(IsLocalAddress("ann@example.org", true, -1, 0, kForwardedLocal, false));
}

}  // namespace
}  // namespace qelta::testing
