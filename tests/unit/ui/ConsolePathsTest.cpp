// ConsolePathsTest - request targets, names and cookies as the console
// takes them from outside.
#include "ui/ConsolePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelta {
namespace {

// Feeds raw request text to the console's parsers and checks what they accept. ParseConsoleTarget
// turns a target into decoded path segments and a query map; QueryNumber then reads bounded
// numbers out of that map. IsSafeFileName and FindCookie stand alone and work on a single name or
// header. Each table row holds the input and the wanted result, and a refused target has no
// segments to compare.
struct TargetCase {
    const char* target;
    bool ok;
    std::vector<std::string> segments;
};

TEST(ConsolePathsTest, TargetsAreSplitBeforeDecodingAndTricksRefused) {
    const std::string nul("/api/queues/ann/I1.TMP%00", 25);
    // The checks on a segment must also see its decoded form: "%2e%2e" holds no dot until it is
    // decoded to "..". One slash at the end is dropped, but an empty segment in the middle, as in
    // "/api//queues", refuses the target.
    const TargetCase cases[] = {
        {"/api/status", true, {"api", "status"}},
        {"/api/queues/%2AOutQueue", true, {"api", "queues", "*OutQueue"}},
        {"/api/queues/ann/I00A1.TMP?offset=10", true, {"api", "queues", "ann", "I00A1.TMP"}},
        {"/api/queues/", true, {"api", "queues"}},
        {"/", true, {}},
        {"/api/queues/a%20b", true, {"api", "queues", "a b"}},
        // Escaped separators never make a second segment.
        {"/api/queues/ann%2F..%2FUSER.LST", false, {}},
        {"/api/queues/ann%5C..", false, {}},
        {"/api/queues/../USER.LST", false, {}},
        {"/api/queues/%2e%2e/USER.LST", false, {}},
        {"/api/queues/%2E", false, {}},
        {"/api/queues/ann/I1.TMP%00", false, {}},
        {"/api/queues/ann/%0d%0aX", false, {}},
        {"/api//queues", false, {}},
        {"/api/queues/%zz", false, {}},
        {"/api/queues/%4", false, {}},
        {"api/status", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // A new target for each row, so no segments are left over from the row before.
        ConsoleTarget t;
        EXPECT_EQ(c.ok, ParseConsoleTarget(c.target, t)) << c.target;
        if (c.ok) {
            EXPECT_EQ(c.segments, t.segments) << c.target;
        }
    }
    ConsoleTarget t;
    EXPECT_FALSE(ParseConsoleTarget(nul, t));
    // The leading slash makes this one character longer than kMaxTargetLength.
    EXPECT_FALSE(ParseConsoleTarget("/" + std::string(kMaxTargetLength, 'a'), t));
}

TEST(ConsolePathsTest, QueryValuesAreDecodedAndNumbersBounded) {
    ConsoleTarget t;
    // In a query value "+" stands for a space and "%21" for "!", so "a+b%21" reads as "a b!".
    ASSERT_TRUE(ParseConsoleTarget("/api/queues/ann?offset=20&limit=9999&order=newest&x=a+b%21&neg=-1", t));
    EXPECT_EQ("a b!", t.query["x"]);
    EXPECT_EQ(20u, QueryNumber(t, "offset", 0, 1000));
    EXPECT_EQ(100u, QueryNumber(t, "limit", 100, 500));   // over the cap: the default
    // "-1" is not taken as an unsigned number, so the caller's default of 7 comes back instead of
    // a huge wrapped value.
    EXPECT_EQ(7u, QueryNumber(t, "neg", 7, 500));
    EXPECT_EQ(5u, QueryNumber(t, "missing", 5, 500));
}

TEST(ConsolePathsTest, FileNamesMustLookLikeStoreNames) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"I00A1.TMP", true}, {"Q1F.TMP", true}, {"D~1.TMP", true},
        {"", false}, {".hidden", false}, {"..", false}, {"a/b", false}, {"a\\b", false},
        {"a b", false}, {"I1.TMP;rm", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ok, IsSafeFileName(c.name)) << c.name;
    // The letter itself is allowed, so only the length of 65 can refuse this name.
    EXPECT_FALSE(IsSafeFileName(std::string(65, 'I')));
}

TEST(ConsolePathsTest, CookieIsFoundByExactName) {
    const struct {
        const char* header;
        const char* value;
    } cases[] = {
        {"qelta_session=abc", "abc"},
        {"other=1; qelta_session=abc; x=2", "abc"},
        {" qelta_session = \"abc\" ", "abc"},
        {"xqelta_session=bad; qelta_session=good", "good"},
        {"qelta_session", ""},
        {"", ""},
        {"qelta_sessionx=abc", ""},
    };
    // A name that merely ends or starts with the wanted one is passed over and the search goes on,
    // which is how "good" is found after "bad". Blanks and quotes around the value are removed. A
    // missing cookie and one without "=" both give an empty string.
    for (const auto& c : cases) EXPECT_EQ(c.value, FindCookie(c.header, "qelta_session")) << c.header;
}

}  // namespace
}  // namespace qelta
