// QueueFileTest - both layouts written and read back: the type check, the
// position of the message text, the mismatch texts, the envelope reader and
// the writers' limits. Files whose message text holds a NUL where the
// one-byte check looks are among them.
#include "router/QueueFile.h"

#include <gtest/gtest.h>

#include "core/CFile.h"
#include "fuzz/QueueFileHarness.h"
#include "unit/router/RouterTestSupport.h"

namespace qelta {
namespace {

using Type = QueueFileType;

// Local layout: the message number in four bytes, lowest byte first, then the text. Number 7 gives
// 07 00 00 00, and 42 gives a file that begins with '*', just as a forward line does.
std::string LocalBytes(uint32_t id, const std::string& text) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((id >> (8 * i)) & 0xFF);
    return b + text;
}

// Envelope as the writers lay it out, built by hand.
std::string RemoteBytes(const std::string& forward, const std::string& sender,
                        const std::vector<std::string>& rcpts, const std::string& dataLine,
                        const std::string& text) {
    // The order is fixed: an optional forward line, the sender field of 100 bytes, one line for
    // each recipient, the data line, the text. With a forward line the sender field no longer
    // starts at offset 0.
    std::string b;
    if (!forward.empty()) b += "*" + forward + "\r\n";
    // Cutting at 99 before padding to 100 leaves at least one NUL at the end of the field, even
    // for a longer sender.
    std::string field = sender.substr(0, 99);
    field.resize(100, '\0');
    b += field;
    for (const std::string& r : rcpts) b += "*RCPT TO:<" + r + ">\r\n";
    return b + dataLine + text;
}

// Long enough that byte 99 of a Local file exists and falls among the 's' characters, so that it
// is not NUL.
const std::string kText = "Subject: " + std::string(120, 's') + "\r\n\r\nbody\r\n";
// A Local text whose byte 95 (file byte 99) is NUL.
const std::string kNulText = "Received: " + std::string(85, 'r') + std::string(1, '\0') + "more\r\n\r\nbody\r\n";

// "fake" and 96 NULs fill exactly the 100 bytes of a sender field, and a data line follows. Behind
// a plain envelope whose sender starts with '*', everything up to the first LF could pass for a
// forward line and this text for the real envelope.
const std::string kForgedText = "fake" + std::string(96, '\0') + "!DATA\n" + kText;

class QueueFileTest : public ::testing::Test {
 protected:
    std::string Path() const { return dir_.File("Q1234.TMP"); }

    // Writes bytes, reads them back through SkipToMessageText.
    Type ReadBack(const std::string& bytes, Type stated, const char* reader, std::string& text) {
        EXPECT_TRUE(harness::WriteRawFile(Path(), bytes));
        CFile f;
        EXPECT_TRUE(f.Open(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        // The call leaves the file position at the start of the message text, so the rest of the
        // file is what the caller compares.
        Type found = SkipToMessageText(f, stated, reader);
        text.assign(f.Size() - f.GetPosition(), '\0');
        size_t count = 0;
        // The count is not looked at: after a short read the tail of text would still hold NULs
        // and the caller's comparison would fail.
        if (!text.empty()) f.Read(text.data(), text.size(), count);
        return found;
    }

    test::TempDir dir_;
};

TEST_F(QueueFileTest, TypeCheckAndMessageText) {
    const std::string sender99(99, 'a'), sender120(120, 'b');
    // The type found in the bytes wins over the stated one, and a difference is logged. A file too
    // short to have a byte 99 cannot be checked and keeps the stated type: the short local file
    // has 4 + 18 = 22 bytes, and when stated as Remote it yields no text. In the long forwarding
    // case the forward line takes 18 bytes, so the field covers bytes 18 to 117 and byte 99 is a
    // 'c', not a NUL.
    const struct {
        const char* what;
        std::string bytes;
        Type stated;
        Type want;
        std::string text;
        const char* log;   // error-log text expected, nullptr for none
    } cases[] = {
        {"local", LocalBytes(7, kText), Type::Local, Type::Local, kText, nullptr},
        {"local stated remote", LocalBytes(7, kText), Type::Remote, Type::Local, kText,
         "Bad Local FileType in AppendFile"},
        {"local, NUL at byte 99", LocalBytes(7, kNulText), Type::Local, Type::Local, kNulText, nullptr},
        {"local, NUL at byte 99, stated remote", LocalBytes(7, kNulText), Type::Remote, Type::Local, kNulText,
         "Bad Local FileType in AppendFile"},
        {"local, number without zero bytes, NUL at 99", LocalBytes(0x41414141, kNulText), Type::Remote,
         Type::Local, kNulText, "Bad Local FileType in AppendFile"},
        {"local, number 42 starts with '*'", LocalBytes(42, kText), Type::Local, Type::Local, kText, nullptr},
        {"short local keeps stated local", LocalBytes(1, "Subject: x\r\n\r\nhi\r\n"), Type::Local, Type::Local,
         "Subject: x\r\n\r\nhi\r\n", nullptr},
        {"short local keeps stated remote", LocalBytes(1, "Subject: x\r\n\r\nhi\r\n"), Type::Remote,
         Type::Remote, "", nullptr},
        {"remote", RemoteBytes("", "fred@lan.example", {"a@x.com", "b@y.com"}, "!DATA\n", kText), Type::Remote,
         Type::Remote, kText, nullptr},
        {"remote stated local", RemoteBytes("", "fred@lan.example", {"a@x.com"}, "!DATA\n", kText), Type::Local,
         Type::Remote, kText, "Bad Remote FileType in SetSubject"},
        {"remote, CR LF data line", RemoteBytes("", "f@x", {"a@x.com"}, "!DATA\r\n", kText), Type::Remote,
         Type::Remote, kText, nullptr},
        {"remote, NUL in its text", RemoteBytes("", "f@x", {"a@x.com"}, "!DATA\n", kNulText), Type::Remote,
         Type::Remote, kNulText, nullptr},
        {"remote, 99-character sender", RemoteBytes("", sender99, {}, "!DATA\n", kText), Type::Local,
         Type::Remote, kText, "Bad Remote FileType in SetSubject"},
        {"remote, empty sender", RemoteBytes("", "", {"a@x.com"}, "!DATA\n", kText), Type::Remote,
         Type::Remote, kText, nullptr},
        {"remote, sender starting with '*'", RemoteBytes("", "*odd@x", {"a@x.com"}, "!DATA\n", kText),
         Type::Remote, Type::Remote, kText, nullptr},
        // Its first LF ends the data line; the text behind it looks like a
        // sender field and a data line, but the file is still the plain layout.
        {"remote, '*' sender, text shaped like an envelope",
         RemoteBytes("", "*x", {}, "!DATA\n", kForgedText), Type::Remote, Type::Remote, kForgedText, nullptr},
        {"remote without data line", RemoteBytes("", "f@x", {"a@x.com"}, "", ""), Type::Remote, Type::Remote,
         "", nullptr},
        {"forwarding, short sender", RemoteBytes("host.example:25", "f@x", {"a@x.com"}, "!DATA\n", kText),
         Type::Remote, Type::Remote, kText, nullptr},
        // Byte 99 falls inside this sender: the forward line pushes the field on.
        {"forwarding, long sender", RemoteBytes("host.example:25", std::string(95, 'c'), {"a@x.com"},
                                                "!DATA\n", kText),
         Type::Remote, Type::Remote, kText, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that a mismatch logged by one case cannot satisfy or spoil
        // the check of the next.
        test::LogCapture logs;
        std::string text;
        // The reader's name appears in the mismatch text, so it has to go with the stated type:
        // SetSubject states Local and AppendFile states Remote in the expected messages.
        EXPECT_EQ(ReadBack(c.bytes, c.stated, c.stated == Type::Local ? "SetSubject" : "AppendFile", text),
                  c.want);
        EXPECT_EQ(text, c.text);
        const std::string errors = logs.ErrorLog();
        if (c.log)
            EXPECT_NE(errors.find(c.log), std::string::npos) << errors;
        else
            EXPECT_EQ(errors.find("FileType"), std::string::npos) << errors;
        // The same bytes also go through the fuzz harness, in a file of their own; an empty string
        // is the result expected for each layout here.
        EXPECT_EQ(harness::CheckRawQueueFile(c.bytes, dir_.File("H.TMP")), "");
        EXPECT_EQ(harness::RunQueueFileHarness(c.bytes, dir_.File("H.TMP")), "");
    }
    (void)sender120;
}

TEST_F(QueueFileTest, EnvelopeReadBack) {
    const std::string bytes = RemoteBytes("relay.example:2525", std::string(120, 'b'),
                                          {"a@x.com", "b@y.com"}, "!DATA\r\n", kText);
    QueueEnvelope env;
    ASSERT_TRUE(ParseQueueEnvelope(bytes, env));
    EXPECT_TRUE(env.forwardLine);
    EXPECT_EQ(env.forwardTarget, "relay.example:2525");
    EXPECT_EQ(env.sender, std::string(99, 'b'));
    // Commands come back without the leading '*' and the line end, and the data command without
    // its '!'.
    EXPECT_EQ(env.commands, (std::vector<std::string>{"RCPT TO:<a@x.com>", "RCPT TO:<b@y.com>"}));
    EXPECT_EQ(env.dataCommand, "DATA");
    EXPECT_EQ(env.textOffset, bytes.size() - kText.size());

    QueueEnvelope none;
    // Byte 99 is NUL here, as it would be in a sender field, but no envelope follows. The parser
    // must refuse and leave the sender empty.
    EXPECT_FALSE(ParseQueueEnvelope(LocalBytes(7, kNulText), none));
    EXPECT_EQ(none.sender, "");

    ASSERT_TRUE(harness::WriteRawFile(Path(), bytes));
    CFile f;
    ASSERT_TRUE(f.Open(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(ReadQueueSender(f), std::string(99, 'b'));
    QueueEnvelope fromFile;
    // Reading the sender first must not disturb this call: it still returns the whole envelope and
    // leaves the position at the text.
    ASSERT_TRUE(ReadQueueEnvelope(f, fromFile));
    EXPECT_EQ(fromFile.commands, env.commands);
    EXPECT_EQ(f.GetPosition(), env.textOffset);
}

// The SMTP server's way: sender at MAIL FROM, rewritten shorter at the end;
// the router's way: "!DATA\n". Both read back as written.
TEST_F(QueueFileTest, WritersRoundTrip) {
    {
        CFile f;
        ASSERT_TRUE(f.Create(Path().c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
        ASSERT_TRUE(WriteSenderField(f, "a.very.long.sender.address@lan.example"));
        ASSERT_TRUE(WriteSmtpRecipientLine(f, "far@remote.example"));
        ASSERT_TRUE(WriteSmtpDataLine(f, "DATA"));
        ASSERT_TRUE(WriteMessageLine(f, "Subject: hi"));
        ASSERT_TRUE(WriteMessageLine(f, ""));
        ASSERT_TRUE(WriteMessageLine(f, std::string(9500, 'x')));
        // The length is given so that the string really holds the NUL; the writer is expected to
        // end the line there and write "cut".
        ASSERT_TRUE(WriteMessageLine(f, std::string("cut\0here", 8)));
        // The field has a fixed size, so a shorter address can replace the longer one without
        // moving the lines behind it. The comparison below also shows that nothing of the old
        // address is left.
        ASSERT_TRUE(RewriteSenderField(f, "fred@lan.example"));
        ASSERT_TRUE(f.Close());
    }
    const std::string bytes = harness::ReadRawFile(Path());
    QueueEnvelope env;
    ASSERT_TRUE(ParseQueueEnvelope(bytes, env));
    EXPECT_EQ(env.sender, "fred@lan.example");
    EXPECT_EQ(env.commands, std::vector<std::string>{"RCPT TO:<far@remote.example>"});
    // The line of 9500 characters is expected to come back cut to 9000, with its line end intact.
    EXPECT_EQ(bytes.substr(env.textOffset),
              "Subject: hi\r\n\r\n" + std::string(9000, 'x') + "\r\ncut\r\n");

    {
        CFile f;
        ASSERT_TRUE(f.Create(Path().c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
        // Two different limits: the sender is cut to 99 characters because its field needs a NUL,
        // the recipient to 100.
        ASSERT_TRUE(WriteSenderField(f, std::string(150, 'q')));
        ASSERT_TRUE(WriteRouterRecipientLine(f, std::string(150, 'r')));
        ASSERT_TRUE(WriteRouterDataLine(f));
        ASSERT_TRUE(WriteMessageLine(f, "Subject: x"));
        ASSERT_TRUE(f.Close());
    }
    const std::string routed = harness::ReadRawFile(Path());
    // env still holds the result of the first file, so this also requires the parser to replace
    // the commands and not add to them.
    ASSERT_TRUE(ParseQueueEnvelope(routed, env));
    EXPECT_EQ(env.sender, std::string(99, 'q'));
    EXPECT_EQ(env.commands, std::vector<std::string>{"RCPT TO:<" + std::string(100, 'r') + ">"});
    EXPECT_EQ(routed.substr(env.textOffset), "Subject: x\r\n");
    EXPECT_EQ(routed.substr(env.textOffset - 6, 6), "!DATA\n");
}

TEST_F(QueueFileTest, LocalMessageNumber) {
    {
        CFile f;
        ASSERT_TRUE(f.Create(Path().c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
        ASSERT_TRUE(WriteMessageNumber(f, 0x01020304u));
        // Makes the file longer than 100 bytes, so that the type check below has a byte 99 to look
        // at.
        ASSERT_TRUE(WriteMessageLine(f, "Subject: " + std::string(100, 'n')));
        ASSERT_TRUE(f.Close());
    }
    EXPECT_EQ(harness::ReadRawFile(Path()).substr(0, 4), std::string("\x04\x03\x02\x01", 4));
    CFile f;
    ASSERT_TRUE(f.Open(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(ReadMessageNumber(f), 0x01020304u);
    EXPECT_EQ(SkipToMessageText(f, Type::Local, kReaderAppendFile), Type::Local);
    // The text begins right behind the four-byte number, although that number has already been
    // read from the same file.
    EXPECT_EQ(f.GetPosition(), 4u);

    const std::string shortPath = dir_.File("I0001.TMP");
    // Two bytes are less than a number needs; the result must be 0 and not a value made from the
    // part that is there.
    ASSERT_TRUE(harness::WriteRawFile(shortPath, "ab"));
    CFile shortFile;
    ASSERT_TRUE(shortFile.Open(shortPath.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(ReadMessageNumber(shortFile), 0u);
}

TEST_F(QueueFileTest, SenderFieldIsAlwaysNulTerminated) {
    // The lengths lie on both sides of the limit: 98 characters leave two NULs, 99 leave one, and
    // 100 or 250 are cut to 99.
    for (size_t n : {0u, 1u, 98u, 99u, 100u, 250u}) {
        const std::string field = SenderField(std::string(n, 'z'));
        ASSERT_EQ(field.size(), 100u);
        EXPECT_EQ(field[99], '\0') << n;
        EXPECT_EQ(field.find('\0'), n < 99 ? n : 99) << n;
    }
    // An address ends at its first NUL: the 'b' behind it is not copied, and the field goes on
    // with padding.
    EXPECT_EQ(SenderField(std::string("a\0b", 3)).substr(0, 3), std::string("a\0\0", 3));
}

}  // namespace
}  // namespace qelta
