// SimpleResponderTest - sections chosen by subject, directives and
// substitutions of a simple autoresponder's text.
#include <gtest/gtest.h>

#include "housekeeping/Autoresponder.h"
#include "platform/Clock.h"

namespace qelta {
namespace {

// One autoresponder run: file and subject go into BuildSimpleResponse, while lines,
// responseSubject and keep are what the filled SimpleResponse must hold afterward.
struct Case {
    const char* name;
    std::vector<std::string> file;
    const char* subject;
    std::vector<std::string> lines;
    const char* responseSubject;
    bool keep;
};

// Shared by two cases. Text before the first header and under [All] is expected in both, and the
// middle line comes from [Section:price] or, when no section matches, from [Default].
const std::vector<std::string> kPriceFile = {"always first", "[Section:price]", "<Subject: Prices>",
                                             "price line", "[Default]", "default line", "[All]",
                                             "all line"};

class SimpleResponderTest : public ::testing::TestWithParam<Case> {};

TEST_P(SimpleResponderTest, BuildsTheResponse) {
    const Case& c = GetParam();
    SimpleResponse r;
    // The reply subject is seeded before the call, so a case without a counting Subject directive
    // expects it unchanged: "hello" stays "Re: hello".
    r.subject = std::string("Re: ") + c.subject;
    ResponderInput in;
    in.originator = "joe@outside.net";
    in.subject = c.subject;
    BuildSimpleResponse(c.file, in, r);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.subject, c.responseSubject);
    EXPECT_EQ(r.keep, c.keep);
    EXPECT_FALSE(r.stopped);
}

// In the escapes case \{x\} loses its backslashes, the unknown {Foo} and the unclosed {open stay
// as written, and {Section} turns into nothing because no section was chosen. In the last case
// {Subject} yields "Away {Date}" with the inner name left alone. The lambda turns each name into
// part of the test's name, so names must be unique and hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleResponderTest,
    ::testing::Values(
        Case{"SubjectPicksItsSection", kPriceFile, "Your PRICE list",
             {"always first", "price line", "all line"}, "Prices", true},
        Case{"OtherSubjectsGetTheDefault", kPriceFile, "hello",
             {"always first", "default line", "all line"}, "Re: hello", true},
        Case{"OnlySectionUnmatchedGivesAnEmptyBody", {"[Section:order]", "order line"}, "hello", {},
             "Re: hello", true},
        Case{"KnownAndUnknownNamesAndEscapes",
             {"Dear {Originator}, re {OrigSubject} \\{x\\} {Foo} {Section} {open"}, "hi",
             {"Dear joe@outside.net, re hi {x} {Foo}  {open"}, "Re: hi", true},
        Case{"DirectivesOutsideTheirSectionDoNotCount",
             {"[Section:price]", "<NoKeep>", "[Default]", "<From: sales@example.org>", "text"}, "x",
             {"text"}, "Re: x", true},
        Case{"NoKeepAndSubjectDirectives",
             {"<NoKeep>", "<Subject: Away {Date}>", "{Subject}"}, "x", {"Away {Date}"}, "Away {Date}",
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SimpleResponder, SubstitutedValuesNeverBreakALine) {
    // Time 0 makes {Date:%n%Y} predictable: the line feed from %n becomes a blank and the year is
    // 1970.
    FakeClock clock(0);
    SetClockForTesting(&clock);
    SimpleResponse r;
    r.subject = "Re: x";
    ResponderInput in;
    in.originator = "evil\r\nBcc: victim@example.org";
    in.subject = "x";
    BuildSimpleResponse({"<Subject: a\r\nBcc: b>", "{Originator}", "{Date:%n%Y}"}, in, r);
    // Taken out before the first ASSERT, which may return early and would otherwise leave a
    // pointer to a dead local clock.
    SetClockForTesting(nullptr);
    ASSERT_EQ(r.lines.size(), 2u);
    // CR and LF are each replaced by one blank, hence two blanks before Bcc.
    EXPECT_EQ(r.lines[0], "evil  Bcc: victim@example.org");
    EXPECT_EQ(r.lines[1], " 1970");
    EXPECT_EQ(r.subject.find_first_of("\r\n"), std::string::npos);
}

TEST(SimpleResponder, OnlyOnceStopsWithoutAResponseAndIncludeFailureIsMarked) {
    SimpleResponse r;
    ResponderInput in;
    in.subject = "x";
    int checks = 0;
    // Both builds share this counter: the first <OnlyOnce> sees 1 > 1, false, and the second 2 >
    // 1, true. The test therefore depends on the first build asking exactly once.
    in.answeredBefore = [&] { return ++checks > 1; };
    in.readInclude = [](const std::string& path, std::vector<std::string>& lines) {
        if (path != "/present") return false;
        lines = {"included"};
        return true;
    };
    BuildSimpleResponse({"<Include: /present>", "<Include: /missing>", "<OnlyOnce>", "after"}, in, r);
    EXPECT_FALSE(r.stopped);
    // The marker takes the place of the missing file, and the lines after it are still processed.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"included", "***INTERNAL ERROR - INCLUDE FILE MISSING***",
                                                 "after"}));
    SimpleResponse again;
    BuildSimpleResponse({"before", "<OnlyOnce>", "after"}, in, again);
    EXPECT_TRUE(again.stopped);
}

}  // namespace
}  // namespace qelta
