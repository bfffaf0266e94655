// Tests of the text sent after DATA: header fields, folding, dot-stuffing,
// and what the writer collects for receipts and MAIL.LOG.
#include "clients/SmtpMessageText.h"

#include <gtest/gtest.h>

#include <sstream>

#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {
namespace {

// Feeds queued message text to MessageTextWriter line by line and compares the bytes it hands to
// its sink. Send() builds a fresh writer for each text and leaves it in writer_, so the subject,
// receipt address and header lines can be read after the last Send(). Other tests call the folding
// and field functions directly, or give a writer a sink that fails.
class MessageTextTest : public DeliveryFixture {
protected:
    // The bytes sent for a queued text given as LF-separated lines.
    std::string Send(const std::string& text, std::vector<std::string> transmit = {"Return-Receipt-To"}) {
        out_.clear();
        writer_ = std::make_unique<MessageTextWriter>(
            [this](std::string_view b) {
                out_.append(b);
                return true;
            },
            std::move(transmit));
        // getline strips the LF, so the writer gets bare lines and has to add CRLF itself.
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) EXPECT_TRUE(writer_->Line(line));
        EXPECT_TRUE(writer_->Finish());
        return out_;
    }

    std::string out_;
    std::unique_ptr<MessageTextWriter> writer_;
};

TEST_F(MessageTextTest, SendsHeaderAndBodyAsQueuedWithStuffedDots) {
    struct Case {
        const char* name;
        std::string queued;
        std::string sent;
    } cases[] = {
        {"dot lines are stuffed, only in the body", "Subject: .x\n\n.\n..two\nplain\n. lead\n",
         "Subject: .x\r\n\r\n..\r\n...two\r\nplain\r\n.. lead\r\n"},
        {"a folded field stays folded", "Subject: one\n\ttwo\n  three\n\nbody\n",
         "Subject: one\r\n\ttwo\r\n  three\r\n\r\nbody\r\n"},
        {"8-bit text passes untouched", "Subject: caf\xc3\xa9\n\nna\xefve \xff\n",
         "Subject: caf\xc3\xa9\r\n\r\nna\xefve \xff\r\n"},
        {"a line that is neither field nor fold is not sent", "Subject: a\nnot a field\n\nb\n",
         "Subject: a\r\n\r\nb\r\n"},
        {"a header without body", "Subject: only\n", "Subject: only\r\n"},
    };
    // The first case shows the stuffing: "." becomes ".." and "..two" becomes "...two", while the
    // dot in the Subject value stays single.
    for (const Case& c : cases) EXPECT_EQ(Send(c.queued), c.sent) << c.name;
}

TEST_F(MessageTextTest, LongLinesAreFoldedAtBlanksNeverCut) {
    const std::string word(50, 'w');
    std::string value;
    for (int i = 0; i < 40; ++i) value += (i ? " " : "") + word;   // 2039 characters
    const std::string sent = Send("X-Long: " + value + "\n\n" + std::string(998, 'b') + "\n");
    std::string unfolded;
    std::istringstream lines(sent);
    std::string line;
    size_t headerLines = 0;
    // Splitting at LF leaves the CR on each line, so the empty line that ends the header reads as
    // "\r".
    while (std::getline(lines, line) && line != "\r") {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        line.pop_back();
        EXPECT_LE(line.size(), kSmtpLineLimit);
        if (headerLines++ > 0) {
            EXPECT_EQ(line.front(), ' ') << "a continuation begins with its blank";
        }
        // The lines are joined with nothing taken out. A fold only puts CRLF before an existing
        // blank, so the result must equal the original value.
        unfolded += line;
    }
    // With its name the field has 8 + 2039 = 2047 characters. Two lines of 998 hold 1996, so it
    // takes at least three.
    EXPECT_GE(headerLines, 3u);
    EXPECT_EQ(unfolded, "X-Long: " + value) << "no character lost or added";
    // A 998-character body line is within the limit and goes as it is.
    EXPECT_NE(sent.find("\r\n\r\n" + std::string(998, 'b') + "\r\n"), std::string::npos);

    // Without any blank a line cannot be folded: it goes whole.
    const std::string solid(1500, 's');
    EXPECT_EQ(FoldHeaderLine("X: " + solid), std::vector<std::string>{"X: " + solid});
}

TEST_F(MessageTextTest, AddressFieldsBecomeReplyAddresses) {
    UserRecord carol = User("carol");
    carol.ReplyAddress = "carol@isp.example";
    // Only carol has a reply address. That puts a rewritten field and an untouched one side by
    // side in the same message.
    SetUsers({User("postmaster"), User("ann"), carol});
    const std::string sent =
        Send("From: \"Carol C\" <carol@example.org>\nTo: ann@example.org,\n  x@remote.example\n"
             "Subject: hi\n\nbody\n");
    EXPECT_NE(sent.find("From: carol@isp.example\r\n"), std::string::npos) << sent;
    // ann has no reply address: her field goes unchanged, fold included.
    EXPECT_NE(sent.find("To: ann@example.org,\r\n  x@remote.example\r\n"), std::string::npos) << sent;
    // A rewritten field is folded by address, its words kept apart.
    const std::string cc = Send("Cc: carol@example.org, \"Far Away\"\n  <far@remote.example>\n\nb\n");
    // The queued fold between "Far Away" and its address turns into a single blank. The new fold
    // falls after the comma, indented by 4, the width of "Cc: ".
    EXPECT_EQ(cc, "Cc: carol@isp.example,\r\n    \"Far Away\" <far@remote.example>\r\n\r\nb\r\n");
}

TEST_F(MessageTextTest, SendHeaderFieldIndentsByNameWidth) {
    // "To: " is 4 characters wide and gives an indent of 4. The 27-character name would give 29
    // with colon and blank, but the indent is 8. The empty line in its value is dropped, since
    // sent as it is it would end the header.
    struct Case {
        std::string name;
        std::string value;
        std::string sent;
    } cases[] = {
        {"To", "a@x,\nb@y", "To: a@x,\r\n    b@y\r\n"},
        {"Disposition-Notification-To", "a@x,\n\nb@y",
         "Disposition-Notification-To: a@x,\r\n        b@y\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(SendHeaderField([&](std::string_view b) { out.append(b); return true; }, c.name,
                                    c.value));
        EXPECT_EQ(out, c.sent) << c.name;
    }
}

TEST_F(MessageTextTest, CollectsSubjectReceiptAndHeaderLines) {
    Send("Subject:  Quarterly figures \nReturn-Receipt-To: Ann <ann@example.org>\n\nbody\n");
    // The blanks around the subject are trimmed, and the receipt address is the part inside the
    // brackets.
    EXPECT_EQ(writer_->Subject(), "Quarterly figures");
    EXPECT_EQ(writer_->ReceiptAddress(), "ann@example.org");
    EXPECT_EQ(writer_->HeaderLines().size(), 2u);

    // A new writer handles this text, so nothing is left over from the first: without a Subject
    // field the placeholder is returned.
    Send("Return-Receipt-To: nobody\n\nbody\n");
    EXPECT_EQ(writer_->Subject(), "<No Subject>");
    EXPECT_EQ(writer_->ReceiptAddress(), "") << "an address without @ names nobody";

    // Semicolons and line ends both separate names, and the colon after X-Confirm is dropped.
    EXPECT_EQ(TransmitNames("Return-Receipt-To; X-Confirm:\r\nDisposition-Notification-To"),
              (std::vector<std::string>{"Return-Receipt-To", "X-Confirm", "Disposition-Notification-To"}));
}

TEST_F(MessageTextTest, AFailedSendStopsTheWriter) {
    int calls = 0;
    MessageTextWriter writer([&](std::string_view) {
        ++calls;
        return false;
    }, {});
    std::string big(70000, 'x');
    // The empty line succeeds although the sink would fail, because output is collected into
    // blocks and nothing has been handed over yet.
    EXPECT_TRUE(writer.Line(""));
    EXPECT_FALSE(writer.Line(big)) << "the first full block fails";
    EXPECT_FALSE(writer.Line("more"));
    EXPECT_FALSE(writer.Finish());
    // After the failure the writer refuses further lines without trying the sink again, so no
    // later bytes can follow a gap in the message.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qelta::testing
