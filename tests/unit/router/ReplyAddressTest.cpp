// ReplyAddressTest - MapReplyAddress, MapReplyAddressOnly and BareAddress.
#include "router/ReplyAddress.h"

#include <gtest/gtest.h>

#include "fuzz/AddressHarness.h"

namespace qelta {
namespace {

// Checks how a local user's address is replaced by the user's reply address, once in full and once
// as the bare address, and how a bare address is taken out of a display form. SetUp installs the
// users before each test. The mapping functions change their argument in place and return whether
// they did. The inputs also go through the fuzz harness.
class ReplyAddressTest : public ::testing::Test {
 protected:
    void SetUp() override { harness::InstallAddressWorld(); }
};

TEST_F(ReplyAddressTest, LocalUsersWithAReplyAddress) {
    const struct {
        const char* address;
        const char* full;   // MapReplyAddress result, nullptr = unchanged
        const char* bare;   // MapReplyAddressOnly result, nullptr = unchanged
    } cases[] = {
        {"mary", "mary.m@lan.example", "mary.m@lan.example"},
        {"MARY@lan.example", "mary.m@lan.example", "mary.m@lan.example"},
        {"joe@lan.example", "Joe Bloggs <joe.bloggs@isp.example>", "joe.bloggs@isp.example"},
        {"fred", nullptr, nullptr},             // user without a reply address
        {"nobody@lan.example", nullptr, nullptr},
        {"joe@far.example", nullptr, nullptr},  // not local
        {"", nullptr, nullptr},
        // A reply address holding no address is not used for the envelope.
        {"ann", "(nobody) \"x\" <>@lan.example", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Each function rewrites its argument, so each gets its own copy; where it returns false
        // the copy must be unchanged.
        std::string full = c.address, bare = c.address;
        EXPECT_EQ(MapReplyAddress(full), c.full != nullptr);
        EXPECT_EQ(full, c.full ? c.full : c.address);
        EXPECT_EQ(MapReplyAddressOnly(bare), c.bare != nullptr);
        EXPECT_EQ(bare, c.bare ? c.bare : c.address);
        EXPECT_EQ(harness::RunAddressHarness(c.address), "");
    }
}

TEST_F(ReplyAddressTest, BareAddressOfDisplayForms) {
    // Comments in parentheses are dropped even when nested, and angle brackets inside quotes do
    // not count. The first bracketed address wins, so "a <b> <c>" gives b. A '>' without a '<' is
    // ordinary text.
    const std::pair<const char*, const char*> cases[] = {
        {"Fred <f@x> (c)", "f@x"},
        {"f@x (Fred (Bloggs))", "f@x"},
        {"\"Q, <R>\" <q@x>", "q@x"},
        {"a <b> <c>", "b"},
        {" f@x ", "f@x"},
        {"a>b", "a>b"},
        {"(only a comment)", ""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(BareAddress(in), want) << in;
        EXPECT_EQ(harness::RunAddressHarness(in), "");
    }
}

}  // namespace
}  // namespace qelta
