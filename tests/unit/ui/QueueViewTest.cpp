// QueueViewTest - the browser's row texts of mailbox and outgoing files,
// and the summary log lines the traffic plots count.
#include "ui/QueueView.h"

#include <gtest/gtest.h>

#include <string>

#include "router/QueueFile.h"
#include "ui/StatusView.h"
#include "ui/TrafficPlots.h"

namespace qelta {
namespace {

// Makes the contents of mailbox and outgoing files in memory and checks the texts shown for them,
// then the parsing of summary log lines and the dial state texts. Local puts a four-byte prefix
// before the message, and Remote an envelope; MailboxRowTexts and OutgoingRowTexts have to get
// past these before they read header lines. The prefix is built with an explicit length, because a
// plain C string would end at its first zero byte.
std::string Local(const std::string& text) { return std::string("\x01\x00\x00\x00", 4) + text; }

// Writes the envelope in its fixed order: the sender field, one RCPT line for each recipient, the
// "!DATA" line, then the message itself.
std::string Remote(const std::vector<std::string>& rcpts, const std::string& text) {
    std::string f = SenderField("ann@example.com");
    for (const auto& r : rcpts) f += "*RCPT TO:<" + r + ">\r\n";
    return f + "!DATA\r\n" + text;
}

TEST(QueueViewTest, MailboxRowsTakeHeaderLinesOnly) {
    const struct {
        std::string text;
        const char* from;
        const char* subject;
        const char* sent;
    } cases[] = {
        {"From:   bob@x\r\nsubject: Hi there\r\nDATE: Fri, 1 Jan 2027\r\n\r\nbody\r\n", "bob@x", "Hi there",
         "Fri, 1 Jan 2027"},
        {"To: ann\r\n\r\nSubject: in the body\r\n", "<Unknown>", "<No Subject>", "<Unknown>"},
        {"Subject: <script>x()</script>\n\n", "<Unknown>", "<script>x()</script>", "<Unknown>"},
        {"", "<Unknown>", "<No Subject>", "<Unknown>"},
    };
    // Field names match in any case, and the first blank line ends the search, so the "Subject:"
    // in the second row's body is ignored. Texts come back as they stand in the file, markup
    // included; a missing field gives its placeholder.
    for (const auto& c : cases) {
        QueueRow r = MailboxRowTexts(Local(c.text));
        EXPECT_EQ(c.from, r.party) << c.text;
        EXPECT_EQ(c.subject, r.subject) << c.text;
        EXPECT_EQ(c.sent, r.sent) << c.text;
    }
    // Shorter than the four-byte prefix: the row still gets its placeholder.
    EXPECT_EQ("<Unknown>", MailboxRowTexts("\x01\x00").party);
}

TEST(QueueViewTest, OutgoingRowsListRecipientsCutAfterFiftyCharacters) {
    QueueRow one = OutgoingRowTexts(Remote({"bob@example.com"}, "Subject: s\r\nDate: d\r\n\r\nSubject: no\r\n"));
    EXPECT_EQ("bob@example.com", one.party);
    EXPECT_EQ("s", one.subject);
    EXPECT_EQ("d", one.sent);
    std::vector<std::string> many;
    // Each address has 32 characters, so the list passes 50 inside the second one. The first 50
    // characters are kept and "..." is added, which makes 53.
    for (int i = 0; i < 10; ++i) many.push_back("recipient" + std::to_string(i) + "@a-long-domain.example");
    QueueRow ten = OutgoingRowTexts(Remote(many, "\r\n"));
    EXPECT_EQ(53u, ten.party.size());
    EXPECT_EQ("...", ten.party.substr(50));
    EXPECT_EQ(0u, ten.party.find("recipient0@a-long-domain.example, recipient1@"));
    EXPECT_EQ("<No Subject>", ten.subject);
    // Without an envelope the party is empty, not "<Unknown>" as in a mailbox row.
    EXPECT_EQ("", OutgoingRowTexts("not an envelope").party);
}

TEST(QueueViewTest, OutgoingHeadersAreShownJoinedAndReindented) {
    const struct {
        const char* header;
        const char* shown;
    } cases[] = {
        {"Subject: hello\r\n  world\r\n\tagain", "Subject: hello\r\n         world\r\n         again\r\n"},
        {"To: ann@x.example,\r\n     bob@y.example", "To: ann@x.example,\r\n    bob@y.example\r\n"},
        {"X-A-Field-Name-Of-Length-25: v\r\n w", "X-A-Field-Name-Of-Length-25: v\r\n        w\r\n"},
        {"Date: d\nX-Empty:", "Date: d\r\nX-Empty: \r\n"},
    };
    // Continuation lines are set under the start of the value: 9 blanks for "Subject: ", 4 for
    // "To: ". The long name in the third row gets 8 instead of its full width. Bare line feeds
    // become CR LF, and the last line gets an end if it had none.
    for (const auto& c : cases) EXPECT_EQ(c.shown, FormatOutgoingHeader(c.header)) << c.header;
}

TEST(TrafficPlotsTest, SummaryLinesAreCountedByTheirOwnHour) {
    const struct {
        const char* line;
        bool ok;
        int series;
        int64_t hour;
    } cases[] = {
        {"01/01/2027 13:05:00.123 -  6      1200 POP3", true, 1, CalendarHour(2027, 1, 1, 13)},
        {"31/12/2026 23:59:59.999 -  0       500 bob", true, 3, CalendarHour(2026, 12, 31, 23)},
        {"02/01/2027 00:00:00.000 -  3       500 ann", true, 0, CalendarHour(2027, 1, 2, 0)},
        {"02/01/2027 00:00:00.000 -  5       500 ann", true, -1, CalendarHour(2027, 1, 2, 0)},
        {"02/01/2027 00:00:00.000 -  7       500 SMTP", true, 2, CalendarHour(2027, 1, 2, 0)},
        {"32/01/2027 00:00:00.000 -  7       500 SMTP", false, 0, 0},
        {"02/13/2027 00:00:00.000 -  7       500 SMTP", false, 0, 0},
        {"02/01/2027 24:00:00.000 -  7       500 SMTP", false, 0, 0},
        {"02/01/2027 00:00:00.000 +  7       500 SMTP", false, 0, 0},
        {"02/01/2027 00:00:00.000 - ", false, 0, 0},
        {"garbage", false, 0, 0},
    };
    // A line can be well formed and still belong to no plot: code 5 parses but gives series -1.
    // The hour comes from the line's own stamp and is cut, not rounded, so 23:59:59.999 stays in
    // hour 23.
    for (const auto& c : cases) {
        SummaryEvent e;
        ASSERT_EQ(c.ok, ParseSummaryEvent(c.line, e)) << c.line;
        // A refused line has no event values to compare.
        if (!c.ok) continue;
        EXPECT_EQ(c.series, e.series) << c.line;
        EXPECT_EQ(c.hour, e.hour) << c.line;
    }
    EXPECT_EQ(0, CalendarHour(1970, 1, 1, 0));
    // Hours are counted from the start of 1970: January's 31 and February's 28 days make 59, so 1
    // March at 5 is 24 * 59 + 5 = 1421.
    EXPECT_EQ(24 * 59 + 5, CalendarHour(1970, 3, 1, 5));
}

TEST(StatusViewTest, DialStatesGiveTheWindowsTexts) {
    const struct {
        uint32_t state;
        const char* text;
    } cases[] = {
        {0, "Connecting Modem"}, {1, "Connecting Modem"}, {2, "Dialling"}, {4, "Dialling"},
        {5, "Authentication"}, {14, "Authentication"}, {15, "Prepare for Callback"},
        {16, "Prepare for Callback"}, {17, "Wait for Callback"}, {18, "Authentication"},
        {20, "Authentication"}, {21, "Logging onto Network"}, {22, "Offline"}, {0x1001, "Authentication"},
        {0x2000, "Online"}, {0x2001, "Offline"},
    };
    // Most rows sit where the text changes, such as 1 to 2, 4 to 5, 14 to 15 and 21 to 22, so a
    // range moved by one shows up here.
    for (const auto& c : cases) EXPECT_EQ(c.text, DialStateText(c.state)) << c.state;
}

}  // namespace
}  // namespace qelta
