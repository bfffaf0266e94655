// DownloadRulesTest - reading DLRULES.DAT and the verdict of its rules.
#include <gtest/gtest.h>

#include "clients/DownloadRules.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Runs rule text through the parser and compares the rules, log lines and verdicts that come out.
// Parse gives each test a list of its own. Verdict feeds header lines to a new Router and then
// hands the same lines, the size and that router to the evaluator, so one helper covers conditions
// on fields, recipients and size. The delivery fixture supplies the log and the directory from
// which rules are loaded.
class DownloadRulesTest : public DeliveryFixture {
protected:
    DownloadRuleList Parse(const std::string& text) {
        DownloadRuleList rules;
        ParseDownloadRules(text, rules);
        return rules;
    }
    // The verdict as "<action>:<rule>[:<redirect>]".
    std::string Verdict(const DownloadRuleList& rules, const std::vector<std::string>& header,
                        uint32_t size = 100) {
        // A new router for each verdict keeps the recipients of one case out of the next.
        Router router;
        for (const std::string& line : header) router.ProcessHeaderLine(line, 0, false);
        std::string name, redirect;
        // The action is printed as its enum number, so a change in the order of RuleAction breaks
        // the expected strings. Ask prints as 1 and Redirect as 5, for example.
        const RuleAction a = EvaluateDownloadRules(rules, header, size, router, name, redirect);
        std::string out = std::to_string(static_cast<int>(a)) + ":" + name;
        // Left out when empty, so "2:" means action 2 with neither a rule name nor a redirect.
        if (!redirect.empty()) out += ":" + redirect;
        return out;
    }
};

TEST_F(DownloadRulesTest, RuleLinesAndConditions) {
    // In "+>ann<Big ones" the "+" makes an Or rule, ">" the redirect action, "ann" the target and
    // the text after "<" the name. The comment and the blank line must neither start a rule nor
    // end one.
    const auto rules = Parse(
        "# comment\r\n\r\n"
        "+>ann<Big ones\r\n"
        "Size: 50000\r\n"
        "!From: boss@\r\n"
        "?Ask me\r\n"
        "Subject:   spaced value  \r\n"
        ">bob\r\n");
    // Asserted, because the lines below index the list.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_TRUE(rules[0].isOr);
    EXPECT_EQ(rules[0].action, RuleAction::Redirect);
    EXPECT_EQ(rules[0].redirect, "ann");
    EXPECT_EQ(rules[0].name, "Big ones");
    ASSERT_EQ(rules[0].conditions.size(), 2u);
    // The "!" is taken off before the field is stored, and the colon stays with the field: "!From:
    // boss@" becomes negated, "From:" and "boss@".
    EXPECT_TRUE(rules[0].conditions[1].negated);
    EXPECT_EQ(rules[0].conditions[1].field, "From:");
    // Blanks around the value go, the one inside it stays.
    EXPECT_EQ(rules[1].conditions[0].value, "spaced value");
    EXPECT_FALSE(rules[1].isOr);
    EXPECT_EQ(rules[2].redirect, "bob");   // without "<" the rest is both
    EXPECT_EQ(rules[2].name, "bob");
    EXPECT_TRUE(Contains(MainLog(), "Rule: Big ones (Or:Redirect)"));
    EXPECT_TRUE(Contains(MainLog(), "Condition: Not From: - boss@"));
}

// A rule whose line or condition cannot be read is dropped whole, never
// kept with fewer conditions.
TEST_F(DownloadRulesTest, UnreadableRulesAreVoid) {
    // Each text is paired with the number of rules that must survive it. Where a rule "Next"
    // follows the bad one, it must still be read, so an error ends one rule and not the whole
    // file.
    const struct {
        const char* text;
        size_t rules;
    } cases[] = {
        {"+xWrong action\r\nSize: 1\r\n<Next\r\n", 1},
        {"@Spam\r\nSubject: offer\r\nno colon here\r\n<Next\r\n", 1},
        {"@Big\r\nSize: 50k\r\n", 0},
        {"@Big\r\nSize:\r\n", 0},
        {"Subject: before any rule\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rules = Parse(c.text);
        EXPECT_EQ(rules.size(), c.rules);
        // With one survivor, its name proves that the broken rule was dropped and not the good
        // one. With none there is nothing to index.
        if (c.rules == 1) {
            EXPECT_EQ(rules[0].name, "Next");
        }
    }
    // Checked after the loop, since the log gathers the messages of all cases.
    EXPECT_TRUE(Contains(MainLog(), "Error Parsing Rule - no colon here"));
    EXPECT_TRUE(Contains(MainLog(), "Error Parsing Rule - Size: 50k"));
}

TEST_F(DownloadRulesTest, Verdicts) {
    // The tab line continues the subject, and the empty line ends the header, so "offer" in the
    // last line is out of reach for a Subject condition.
    const std::vector<std::string> header = {
        "From: Boss <boss@remote.example>", "To: ann@example.org",
        "Subject: quarterly", "\tfigures inside", "", "body mentions offer"};
    // In the two "Either" rows only the size can match, as nobody is not the sender: 100 is below
    // 5000 and falls through to the default, while 5000 meets the limit exactly and gives 7.
    // "Rcpt: ANN" matches although no header line bears that name, because it looks at the
    // recipient taken from "To:".
    const struct {
        const char* rules;
        uint32_t size;
        const char* verdict;
    } cases[] = {
        {"", 100, "2:"},                                              // no rules: download
        {"# only a comment\r\n", 100, "2:"},
        {"@Spam\r\nSubject: offer\r\n", 100, "2:"},                   // body lines do not count
        {"@Spam\r\nSubject: FIGURES\r\n", 100, "6:Spam"},             // folded, any case
        {"~Quiet\r\n!From: stranger\r\n", 100, "4:Quiet"},            // negated
        {"~Quiet\r\n!From: boss\r\n", 100, "2:"},
        {"*Any subject\r\nSubject:\r\n", 100, "3:Any subject"},       // empty value
        {"?Any\r\nAny: remote.example\r\n", 100, "1:Any"},
        {"?Any\r\nany: remote.example\r\n", 100, "2:"},               // only "Any:" is special
        {"+%Either\r\nSize: 5000\r\nFrom: nobody\r\n", 100, "2:"},
        {"+%Either\r\nSize: 5000\r\nFrom: nobody\r\n", 5000, "7:Either"},
        {"+@Empty or\r\n", 100, "2:"},                                 // Or without conditions
        {"<Empty and\r\n", 100, "2:Empty and"},                        // And without: matches
        {">bob<To bob\r\nRcpt: ANN\r\n", 100, "5:To bob:bob"},
        {"<First\r\nSize: 1\r\n@Second\r\n", 100, "2:First"},          // first match decides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        EXPECT_EQ(Verdict(Parse(c.rules), header, c.size), c.verdict);
    }
}

TEST_F(DownloadRulesTest, DefaultSizeRuleComesLast) {
    auto rules = Parse("<Keep big\r\nSize: 1000\r\n");
    // Appended behind the rules already read, so that these get the first say.
    AddDefaultSizeRule(rules, 2048);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].name, "Default Size Rule");
    EXPECT_EQ(rules[1].action, RuleAction::Ask);
    // 5000 meets both limits, 1000 and 2048. The rule from the text stands first and wins.
    EXPECT_EQ(Verdict(rules, {"To: ann@example.org"}, 5000), "2:Keep big");
    DownloadRuleList onlyDefault;
    AddDefaultSizeRule(onlyDefault, 2048);
    // The limit itself counts: 2048 asks, 2047 does not. The header is empty here, as a size
    // condition needs no header line.
    EXPECT_EQ(Verdict(onlyDefault, {}, 2048), "1:Default Size Rule");
    EXPECT_EQ(Verdict(onlyDefault, {}, 2047), "2:");
    // The two questions tell which kinds of condition a list holds; the default rule brings a size
    // test and no header test.
    EXPECT_TRUE(RulesTestSize(onlyDefault));
    EXPECT_FALSE(RulesTestHeader(onlyDefault));
}

TEST_F(DownloadRulesTest, LoadedFromTheBaseDirectory) {
    DownloadRuleList rules;
    // A missing file is no error and leaves the list empty.
    LoadDownloadRules(rules);
    EXPECT_TRUE(rules.empty());
    WriteBytes(Path("dlrules.dat"), "@Spam\r\nSubject: offer\r\n");   // any spelling
    LoadDownloadRules(rules);
    ASSERT_EQ(rules.size(), 1u);
    // The loaded rule has a Subject condition, which makes the list depend on the header.
    EXPECT_TRUE(RulesTestHeader(rules));
}

}  // namespace
}  // namespace qelta::testing
