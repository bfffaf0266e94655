// Tests of the rule for names that become mailbox paths.
#include "store/StoreNames.h"

#include <gtest/gtest.h>

#include <string>

namespace qelta {
namespace {

// Checks which names the store accepts for user ids and for mapping targets, so that a name used
// in a path cannot point elsewhere or collide with a reserved one.
TEST(StoreNamesTest, UserIdsThatCouldLeaveOrClashInTheBaseDirectoryAreRefused) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Reserved names are matched whole and without regard to case: OUTQUEUE fails, OutQueue2
    // passes. The explicit length 5 keeps the zero byte inside the string; without it the id would
    // be just "nul".
    const Case cases[] = {
        {"Postmaster", true},
        {"John Smith", true},
        {"j.smith", true},
        {"caf\xc3\xa9", true},
        {std::string(32, 'x'), true},
        {std::string(33, 'x'), false},
        {"", false},
        {".hidden", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"tab\there", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        {"OUTQUEUE", false},
        {"housekeeper", false},
        {"Summaries", false},
        {"maillist", false},
        {"bob.lck", false},
        {"OutQueue2", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUserId(c.id), c.valid) << c.id;
}

TEST(StoreNamesTest, MappingTargetsAreMailboxNamesOrRemote) {
    EXPECT_TRUE(IsValidMappingTarget("*REMOTE"));
    EXPECT_TRUE(IsValidMappingTarget("sales-list"));
    EXPECT_FALSE(IsValidMappingTarget("../x"));
    EXPECT_FALSE(IsValidMappingTarget(""));
}

}  // namespace
}  // namespace qelta
