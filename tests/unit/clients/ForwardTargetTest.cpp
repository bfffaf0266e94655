// Tests of forward lines (host, port, MX domain, TLS options) and of the
// order in which a domain's mail hosts are tried, with the resolver answered
// by the test.
#include "clients/ForwardTarget.h"

#include <gtest/gtest.h>

namespace qelta::testing {
namespace {

// Checks the way from a forward line to the hosts that are tried. ParseForwardTarget splits the
// line into host, port, MX flag and TLS options, and FindMailHosts turns the result into an
// ordered host list, asking for MX records only when the flag is set. The parser tests need no
// fixture. The host tests put their own lookup in place of the resolver, note which domains it is
// asked for, and take it away again after each test.
TEST(ForwardTargetParse, EveryForm) {
    struct Case {
        const char* line;
        const char* rcptDomain;
        // When false, the values after it are not compared.
        bool ok;
        const char* host;
        uint16_t port;
        bool mx;
        ForwardTls tls;
        bool verify;
    };
    const Case cases[] = {
        {"branch-host", "x.example", true, "branch-host", 25, false, ForwardTls::Offered, true},
        {"branch-host:2525", "x.example", true, "branch-host", 2525, false, ForwardTls::Offered, true},
        {"10.0.0.7:0", "", true, "10.0.0.7:0", 25, false, ForwardTls::Offered, true},
        {"host:70000", "", true, "host:70000", 25, false, ForwardTls::Offered, true},
        {"host:", "", true, "host:", 25, false, ForwardTls::Offered, true},
        {"mx:branch.example", "x.example", true, "branch.example", 25, true, ForwardTls::Offered, true},
        {"MX:branch.example:587", "", true, "branch.example", 587, true, ForwardTls::Offered, true},
        {"*", "branch.test", true, "branch.test", 25, true, ForwardTls::Offered, true},
        {"*:2526", "branch.test", true, "branch.test", 2526, true, ForwardTls::Offered, true},
        {"*", "", false, "", 25, true, ForwardTls::Offered, true},
        {"mx:", "", false, "", 25, true, ForwardTls::Offered, true},
        {"host tls=require", "", true, "host", 25, false, ForwardTls::Required, true},
        {"host\ttls=noverify", "", true, "host", 25, false, ForwardTls::Offered, false},
        {"host tls=off", "", true, "host", 25, false, ForwardTls::Off, true},
        {"host tls=require,noverify", "", true, "host", 25, false, ForwardTls::Required, false},
        {"", "", false, "", 25, false, ForwardTls::Offered, true},
        {"   ", "", false, "", 25, false, ForwardTls::Offered, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ForwardTarget t;
        // Asserted, as the fields mean nothing when the parser disagrees about the line itself.
        ASSERT_EQ(ParseForwardTarget(c.line, c.rcptDomain, t), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.mx, c.mx);
        EXPECT_EQ(t.options.tls, c.tls);
        EXPECT_EQ(t.options.verify, c.verify);
    }
}

TEST(ForwardTargetParse, OptionWords) {
    // Key and words may be in any case, and the order of the words is free.
    const char* good[] = {"tls=require", "TLS=Off", "tls=noverify,require"};
    // An empty word is an error wherever it stands: alone, after the last comma or before the
    // first.
    const char* bad[] = {"tls=", "tls=sometimes", "tls=require,", "tls=,off", "ssl=on"};
    for (const char* w : good) {
        ForwardOptions o;
        EXPECT_TRUE(ParseForwardOption(w, o)) << w;
    }
    for (const char* w : bad) {
        // New options for each word, so nothing carries over from the one before.
        ForwardOptions o;
        EXPECT_FALSE(ParseForwardOption(w, o)) << w;
    }
}

class MailHostsTest : public ::testing::Test {
protected:
    // The lookup holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { SetMxLookup({}); }
    void Answer(MxAnswer answer, std::vector<MxRecord> records) {
        // The answer and the records are copied into the lookup, since it runs after Answer has
        // returned.
        SetMxLookup([this, answer, records](const std::string& domain, std::vector<MxRecord>& out) {
            asked_.push_back(domain);
            out = records;
            return answer;
        });
    }
    // Domains asked for, in order, one entry for each lookup.
    std::vector<std::string> asked_;
};

TEST_F(MailHostsTest, MxHostsLowestPreferenceFirstThenTheDomainItself) {
    struct Case {
        const char* name;
        MxAnswer answer;
        std::vector<MxRecord> records;
        std::vector<std::string> hosts;
        bool permanent;
    };
    // In the first case preference 10 comes first and keeps the answer's order, a2 before a1,
    // which is not alphabetical. Then come b and a second a2 at 20; the latter is dropped, as a2
    // is already listed. A null MX may be written "." or as an empty name; it is permanent only
    // when no real host stands beside it.
    const Case cases[] = {
        {"by preference, ties in answer order, duplicates once", MxAnswer::Records,
         {{20, "b.example"}, {10, "a2.example"}, {10, "a1.example"}, {20, "a2.example"}},
         {"a2.example", "a1.example", "b.example"}, false},
        {"no MX: the domain is its own host", MxAnswer::NoRecords, {}, {"branch.example"}, false},
        {"null MX: no mail at all", MxAnswer::Records, {{0, "."}}, {}, true},
        {"null MX beside a real one", MxAnswer::Records, {{0, ""}, {5, "real.example"}}, {"real.example"}, false},
        {"no such domain: held, not given up", MxAnswer::NoDomain, {}, {}, false},
        {"resolver failure: held", MxAnswer::Failed, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.answer, c.records);
        ForwardTarget t;
        ASSERT_TRUE(ParseForwardTarget("mx:branch.example", "", t));
        const MailHosts hosts = FindMailHosts(t);
        EXPECT_EQ(hosts.hosts, c.hosts);
        EXPECT_EQ(hosts.permanent, c.permanent);
        // An error text is given exactly when there is no host to try.
        EXPECT_EQ(hosts.error.empty(), !c.hosts.empty());
    }
}

TEST_F(MailHostsTest, HostTargetsNeverAskForMx) {
    // A lookup made by mistake would show up as mx.example in the first result.
    Answer(MxAnswer::Records, {{10, "mx.example"}});
    ForwardTarget t;
    ASSERT_TRUE(ParseForwardTarget("branch-host:2525", "", t));
    EXPECT_EQ(FindMailHosts(t).hosts, std::vector<std::string>{"branch-host"});
    ASSERT_TRUE(ParseForwardTarget("*", "recipient.example", t));
    EXPECT_EQ(FindMailHosts(t).hosts, std::vector<std::string>{"mx.example"});
    // One entry for two calls: the plain host was never looked up, and "*" asked for the
    // recipient's domain.
    EXPECT_EQ(asked_, std::vector<std::string>{"recipient.example"});
}

}  // namespace
}  // namespace qelta::testing
