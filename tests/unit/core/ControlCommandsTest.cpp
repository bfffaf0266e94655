// ControlCommandsTest - the command language: words, replies, the order of effects.
#include "core/ControlCommands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qelta {
namespace {

// Records what the words did, in order, as "Word(arg);".
class RecordingActions : public ControlActions {
public:
    // Indexes here count from zero, so the set {0, 1, 9} stands for the connections that the words
    // /CONN1, /CONN2 and /CONN10 name.
    explicit RecordingActions(std::set<int> inUse) : inUse_(std::move(inUse)) {}
    void Shutdown() override { log += "Shutdown;"; }
    void OpenProperties() override { log += "Properties;"; }
    void OpenStatus() override { log += "Status;"; }
    void ConnectAllPrimary() override { log += "AllPrimary;"; }
    void ConnectAll() override { log += "All;"; }
    // A query, so it leaves nothing in the log. /CONN5 means index 4, which is not in the set:
    // that row expects reply 2 and an empty effects string.
    bool ConnectionInUse(int index) override { return inUse_.count(index) != 0; }
    void Connect(int index) override { log += "Connect(" + std::to_string(index) + ");"; }
    void ShowIcon(bool show) override { log += show ? "ShowIcon;" : "HideIcon;"; }
    void TestIncoming() override { log += "TestIn;"; }
    void Reload() override { log += "Reload;"; }
    std::string log;

private:
    std::set<int> inUse_;
};

// The rows fix the reply as follows: 2 once a word is bad or names an unused connection, otherwise
// 1 if an action word such as /ALL or /RELOAD ran without /QUIET, otherwise 0. Words take effect
// from left to right and nothing is undone, so "/STATUS /CONN3 /SHUTDOWN" replies 2 with "Status;"
// done and the shutdown not reached.
struct Case {
    const char* line;
    uint32_t reply;
    const char* effects;
};

// Connections 0, 1 and 9 are in use; 2-8 are not.
const Case kCases[] = {
    {"", 0, ""},
    {"    ", 0, ""},
    {"/SHUTDOWN", 1, "Shutdown;"},
    {"-shutdown", 1, "Shutdown;"},
    {"SHUTDOWN", 2, ""},
    {"/SHUTDOWN /FOO", 2, "Shutdown;"},
    {"/FOO /SHUTDOWN", 2, ""},
    {"-STATUS", 0, "Status;"},
    {"/OPTIONS", 0, "Properties;"},
    {"/conn2 /quiet", 0, "Connect(1);"},
    {"/QUIET /ALL", 0, "All;"},
    {"/QUIET /FOO", 2, ""},
    {"/ALL", 1, "All;"},
    {"/AllPrimary", 1, "AllPrimary;"},
    {"/PRIMARY", 1, "Connect(0);"},
    {"/CONN1", 1, "Connect(0);"},
    {"/CONN10", 1, "Connect(9);"},
    {"/CONN5", 2, ""},
    {"/STATUS /CONN3 /SHUTDOWN", 2, "Status;"},
    {"/CONN0", 2, ""},
    {"/CONN11", 2, ""},
    {"/CONN01", 2, ""},
    {"/CONN", 2, ""},
    {"/SHOWICON", 0, "ShowIcon;"},
    {"/HIDEICON", 0, "HideIcon;"},
    {"/TESTIN", 0, "TestIn;"},
    {"/reload", 1, "Reload;"},
    {"/RELOAD /QUIET", 0, "Reload;"},
    {"/REG:Test /SHOWICON", 0, "ShowIcon;"},
    {"/reg:other", 0, ""},
    {"/REG:", 2, ""},
    {"/", 2, ""},
    {"-", 2, ""},
    {"/STATUS/ALL", 2, ""},
    // A run of spaces separates like one space; a tab is part of a word.
    {"  /STATUS     /ALL  ", 1, "Status;All;"},
    {"/STATUS\t/ALL", 2, ""},
};

TEST(ControlCommands, RepliesAndEffectsFollowTheWordTable) {
    for (const Case& c : kCases) {
        // A new recorder for each row keeps the effects of one line out of the next comparison.
        RecordingActions actions({0, 1, 9});
        EXPECT_EQ(RunControlLine(c.line, actions), c.reply) << '"' << c.line << '"';
        EXPECT_EQ(actions.log, c.effects) << '"' << c.line << '"';
    }
}

// Which lines must find a running server instead of starting one.
TEST(ControlCommands, LinesThatNeedARunningServer) {
    const struct {
        const char* line;
        bool needs;
        bool status;
    } cases[] = {
        {"", false, false},
        {"/REG:Test", false, false},
        {"/SHOWICON /HIDEICON /QUIET", false, false},
        {"/FOO", false, false},            // a bad first word: nothing is asked
        {"/STATUS", true, true},
        {"/REG:Test -status", true, true},
        {"/SHUTDOWN", true, false},
        {"/RELOAD", true, false},
        {"/CONN1", true, false},
        {"/QUIET /ALL", true, false},
        {"/SHOWICON /FOO /STATUS", false, false},  // words after a bad one do not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeedsRunningServer(c.line), c.needs) << c.line;
        EXPECT_EQ(AsksForStatus(c.line), c.status) << c.line;
    }
}

// Parsing does not ask which connections are in use, so -conn3 is accepted here although running
// it can still be refused. The word "bad" has neither slash nor dash; it ends the parse, and the
// two words before it are kept.
TEST(ControlCommands, ParserStopsAtTheFirstBadWord) {
    const ParsedControlLine p = ParseControlLine("/ALL -conn3 bad /SHUTDOWN");
    EXPECT_TRUE(p.bad);
    // Fatal on purpose, because the lines below index both elements.
    ASSERT_EQ(p.words.size(), 2u);
    EXPECT_EQ(p.words[0].word, ControlWord::All);
    EXPECT_TRUE(p.words[0].action);
    EXPECT_EQ(p.words[1].word, ControlWord::Connect);
    // The number in the word counts from one and the stored index from zero: -conn3 gives 2.
    EXPECT_EQ(p.words[1].connection, 2);
}

// The line has 500 words and 4500 characters, so a fixed limit on either below that would show up
// as missing effects.
TEST(ControlCommands, LongLineOfWordsIsHandledInOrder) {
    std::string line;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        line += (i % 2) ? " /STATUS" : " -hideicon";
        expected += (i % 2) ? "Status;" : "HideIcon;";
    }
    RecordingActions actions({});
    // Neither word is an action word, so the reply stays 0 however many of them ran.
    EXPECT_EQ(RunControlLine(line, actions), 0u);
    EXPECT_EQ(actions.log, expected);
}

}  // namespace
}  // namespace qelta
