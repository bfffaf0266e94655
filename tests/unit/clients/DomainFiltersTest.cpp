// Tests of the connection's recipient domain filters.
#include "clients/DomainFilters.h"

#include <gtest/gtest.h>

#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

using DomainFiltersTest = DeliveryFixture;

TEST_F(DomainFiltersTest, FirstMatchingEntryDecides) {
    const std::vector<std::string> refuseOneThenAll = {"!refused.example", "*"};
    // With no "*" at the end, a domain that matches no entry is refused.
    const std::vector<std::string> onlyListed = {"ok.example", "Other.Example"};
    struct Case {
        const char* line;
        const std::vector<std::string>* filters;
        bool allowed;
    } cases[] = {
        {"*RCPT TO:<a@refused.example>", &refuseOneThenAll, false},
        {"*RCPT TO:<a@REFUSED.example>", &refuseOneThenAll, false},
        {"*RCPT TO:<a@elsewhere.example>", &refuseOneThenAll, true},
        {"*RCPT TO:<a@ok.example>", &onlyListed, true},
        {"*RCPT TO:<a@other.example>", &onlyListed, true},
        {"*RCPT TO:<a@unlisted.example>", &onlyListed, false},
        {"*RCPT TO:<nodomain>", &refuseOneThenAll, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAllowedRecipient(c.line, *c.filters), c.allowed) << c.line;
    // The same address without a domain is refused above even though that list ends in "*".
    EXPECT_TRUE(IsAllowedRecipient("*RCPT TO:<nodomain>", {})) << "an empty list allows everything";
    // Both entries match x, so the order alone makes this a refusal.
    EXPECT_TRUE(IsAllowedRecipient("*RCPT TO:<a@x>", {"!*", "*"}) == false);
}

// The return value and hasRefused are independent: one allowed recipient makes the file sendable,
// one refused recipient sets the flag, and a mixed file gives both.
TEST_F(DomainFiltersTest, CheckDomainFiltersTellsSendableAndRefused) {
    const std::vector<std::string> filters = {"!refused.example", "*"};
    struct Case {
        std::vector<std::string> rcpts;
        bool sendable;
        bool hasRefused;
    } cases[] = {
        {{"a@ok.example"}, true, false},
        {{"a@refused.example"}, false, true},
        {{"a@refused.example", "b@ok.example"}, true, true},
    };
    for (const Case& c : cases) {
        const std::string path = RemoteFile("ann@example.org", c.rcpts, "Subject: x\r\n\r\nbody\r\n");
        // Fresh for each case, so a true left by an earlier file cannot pass for this one's
        // result.
        bool hasRefused = false;
        EXPECT_EQ(CheckDomainFilters(path, filters, hasRefused), c.sendable) << c.rcpts[0];
        EXPECT_EQ(hasRefused, c.hasRefused) << c.rcpts[0];
    }
    // A file without a readable envelope and a missing file both count as not sendable; only the
    // return value is checked.
    bool hasRefused = true;
    WriteBytes(Path("bad.tmp"), "no envelope at all");
    EXPECT_FALSE(CheckDomainFilters(Path("bad.tmp"), filters, hasRefused));
    EXPECT_FALSE(CheckDomainFilters(Path("missing.tmp"), filters, hasRefused));
}

}  // namespace
}  // namespace qelta::testing
