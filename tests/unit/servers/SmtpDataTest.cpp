// SmtpDataTest - the data line reader (where a message ends) and the header
// state machine (unfolding, default domain, Message-Id, From, Subject,
// priority), on strings.
#include "servers/SmtpData.h"

#include <gtest/gtest.h>

#include "unit/net/NetTestSupport.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::LoggingFixture;

struct ReadLine {
  std::string text;
  bool crlf;
  // Memberwise equality is what lets EXPECT_EQ compare whole vectors of lines.
  bool operator==(const ReadLine&) const = default;
};

// gtest finds this operator through the type's namespace and prints readable lines when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const ReadLine& l) {
  return os << "{\"" << l.text << "\", " << (l.crlf ? "crlf" : "lf") << "}";
}

// Pushes one byte at a time and collects a line whenever Push returns true. Bytes after the last
// LF complete no line and so do not show in the result.
std::vector<ReadLine> Split(std::string_view bytes, bool swallowLf) {
  SmtpDataLineReader reader;
  reader.Begin(swallowLf);
  std::vector<ReadLine> lines;
  for (char c : bytes) {
    if (reader.Push(uint8_t(c))) lines.push_back({reader.Line(), reader.EndedWithCrLf()});
  }
  return lines;
}

TEST(SmtpDataLineReaderTest, OnlyLfEndsALineAndOtherCrsAreData) {
  struct Case {
    const char* name;
    std::string bytes;
    bool swallowLf;
    std::vector<ReadLine> lines;
  };
  // A CR belongs to the line end only when it stands directly before the LF, so "a\r\r\n" gives
  // "a\r". The swallow flag drops an LF only as the very first byte: "\nx\r\n" gives just "x",
  // while "\r\nx\r\n" keeps its empty first line. The NUL case passes explicit lengths, because a
  // string built from a plain literal would stop at the NUL.
  const Case cases[] = {
      {"crlf", "a\r\n.\r\n", false, {{"a", true}, {".", true}}},
      {"bare lf", "a\n.\n", false, {{"a", false}, {".", false}}},
      {"bare cr kept", "a\r.\rb\r\n", false, {{"a\r.\rb", true}}},
      {"cr cr lf", "a\r\r\n", false, {{"a\r", true}}},
      {"nul kept", std::string("a\0b\r\n", 5), false, {{std::string("a\0b", 3), true}}},
      {"rest of the DATA line end", "\nx\r\n", true, {{"x", true}}},
      {"empty first line kept", "\r\nx\r\n", true, {{"", true}, {"x", true}}},
      {"no swallow", "\nx\r\n", false, {{"", false}, {"x", true}}},
      {"unfinished line is no line", "a\r\nb", false, {{"a", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.bytes, c.swallowLf), c.lines) << c.name;
}

TEST(SmtpDataLineReaderTest, LongLinesAreWholeUpToTheLimitAndCountedBeyondIt) {
  for (size_t size : {size_t(20000), kSmtpDataLineMax + 10}) {
    SmtpDataLineReader reader;
    reader.Begin(false);
    std::string line(size, 'z');
    line += "\r\n";
    bool done = false;
    // Only the result of the last Push survives the loop, so the assertion below is about the
    // final LF ending the line.
    for (char c : line) done = reader.Push(uint8_t(c));
    ASSERT_TRUE(done);
    EXPECT_EQ(reader.Line().size(), std::min(size, kSmtpDataLineMax));
    // The length counts bytes that were cut from the text but not the CR LF, so it equals the
    // number of 'z' characters even when Line() is shorter.
    EXPECT_EQ(reader.Length(), size);
  }
}

// Carries the length beside the text, since the two differ once a line is longer than the limit.
struct FedLine {
  std::string text;
  uint64_t length;
  bool crlf;
  bool operator==(const FedLine&) const = default;
};

// The lines the reader gives when the bytes arrive in pieces of `chunk`
// (0: all at once), as the socket hands out what it has buffered.
std::vector<FedLine> FeedInChunks(std::string_view bytes, size_t chunk, bool swallowLf) {
  SmtpDataLineReader reader;
  reader.Begin(swallowLf);
  std::vector<FedLine> lines;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    size_t piece = chunk == 0 ? left : std::min(chunk, left);
    // A piece is offered again from where the last line ended, as the
    // bytes after a line stay buffered.
    while (piece > 0) {
      const size_t taken = reader.Feed(p, piece);
      // Feed has to take something from a non-empty piece, as the loop moves on only by what was
      // taken.
      EXPECT_GT(taken, 0u);
      EXPECT_LE(taken, piece);
      p += taken;
      left -= taken;
      piece -= taken;
      // Feed stops at the end of a line, so one piece can need several calls, and each finished
      // line has to be picked up before the next call starts another.
      if (reader.Complete()) lines.push_back({reader.Line(), reader.Length(), reader.EndedWithCrLf()});
    }
  }
  return lines;
}

TEST(SmtpDataLineReaderTest, BytesFedOneByOneAndInBlocksGiveTheSameLines) {
  // Every kind of line end and the CRs, NULs and lengths around them, with
  // the CR of a CR LF falling on a piece boundary for most piece sizes.
  std::string message = "\nSubject: x\r\n\r\nplain\r\nbare lf\nlone\rcr\r\ncr cr\r\r\n";
  // The length 13 is 3 + 1 + 2 + 1 + 4 characters and NULs plus CR LF; without it the string would
  // end at the first NUL.
  message += std::string("nul\0in\0line\r\n", 13);
  message += ".\r\n\r\n";
  message += std::string(kSmtpDataLineMax + 3, 'L') + "\r\n";  // cut, counted in full
  // Of the three CRs only the last belongs to the line end, so the other two are expected at the
  // end of the text.
  message += std::string(70000, 'm') + "\r\r\r\n";
  // Lengths run from 0 to 89 and repeat, which moves the line ends to many different offsets
  // within a piece.
  for (int i = 0; i < 300; ++i) message += std::string(size_t(i % 90), char('a' + i % 26)) + "\r\n";
  message += ".\r\nafter the dot\r\n";
  for (bool swallowLf : {false, true}) {
    // Single-byte pieces serve as the reference that every larger piece size is compared with.
    const std::vector<FedLine> byByte = FeedInChunks(message, 1, swallowLf);
    const size_t first = swallowLf ? 0 : 1;  // the leading LF ends the DATA line or is a line
    // 313 is nine short lines, the 'L' line, the 'm' line, 300 generated lines, the dot and the
    // line after it. Without swallowing, the leading LF adds an empty line in front.
    ASSERT_EQ(byByte.size(), first + 313);
    const std::vector<FedLine> start = {
        {"Subject: x", 10, true}, {"", 0, true}, {"plain", 5, true}, {"bare lf", 7, false},
        {"lone\rcr", 7, true}, {"cr cr\r", 6, true}, {std::string("nul\0in\0line", 11), 11, true},
        {".", 1, true}, {"", 0, true}};
    EXPECT_EQ(std::vector<FedLine>(byByte.begin() + first, byByte.begin() + first + 9), start);
    EXPECT_EQ(byByte[first + 9].text, std::string(kSmtpDataLineMax, 'L'));
    EXPECT_EQ(byByte[first + 9].length, kSmtpDataLineMax + 3);
    EXPECT_EQ(byByte[first + 10].text, std::string(70000, 'm') + "\r\r");
    // The reader hands out "." like any other line and goes on, so finding the end of the message
    // is left to its caller.
    EXPECT_EQ(byByte.back(), (FedLine{"after the dot", 13, true}));
    for (size_t chunk : {size_t(2), size_t(3), size_t(7), size_t(2048), size_t(128 * 1024), size_t(0)})
      EXPECT_EQ(FeedInChunks(message, chunk, swallowLf), byByte) << "pieces of " << chunk;
  }
}

class StringSink : public SmtpMessageSink {
 public:
  // Always reports success, so these tests see only the path on which every write works.
  bool Write(std::string_view text) override {
    out.append(text);
    return true;
  }
  std::string out;
};

class SmtpHeaderWriterTest : public LoggingFixture {
 protected:
  // Feeds the lines (no final dot) and returns what was written.
  std::string Run(const std::vector<std::string>& lines, const std::string& priority = "") {
    StringSink sink;
    SmtpHeaderWriter w(sink, "<id@host>", ParsePriorityRules(priority), 3);
    for (const std::string& l : lines) w.Line(l, l.size());
    // Finish closes a header that no empty line has ended: for "Subject: only" it brings the
    // Message-Id and the empty line. The results are therefore read after it.
    w.Finish();
    from_ = w.FromAddress();
    // The marker tells a missing Subject from an empty one, which gives "".
    subject_ = w.HasSubject() ? w.Subject() : "(none)";
    priority_ = w.PrioritySeen();
    bodySize_ = w.BodySize();
    return sink.out;
  }
  // Copies of what the writer noted, since the writer itself is gone when Run returns. Each call
  // to Run overwrites them.
  std::string from_, subject_;
  bool priority_ = false;
  uint64_t bodySize_ = 0;
};

TEST_F(SmtpHeaderWriterTest, HeaderRewrites) {
  ChangeSettings([](ServerSettings& s) { s.DefaultDomain = "office.example"; });
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string written;
  };
  const Case cases[] = {
      {"folded subject is one line",
       {"Subject: Hello", "   World", "", "b"},
       "Subject: Hello World\r\nMessage-Id: <id@host>\r\n\r\nb\r\n"},
      {"tab continuation and empty pieces",
       {"Subject:", "\tHello ", " \t", "x"},
       "Subject: Hello\r\nMessage-Id: <id@host>\r\n\r\nx\r\n"},
      {"default domain, one address per line",
       {"To: fred, joe", ""},
       "To: fred@office.example,\r\n    joe@office.example\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"an address left alone keeps its own blank after the indentation",
       {"To: a, b@x.com", ""},
       "To: a@office.example,\r\n     b@x.com\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"qualified addresses keep their domain",
       {"Cc: a@else.example, b", ""},
       "Cc: a@else.example,\r\n    b@office.example\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"indentation follows the name",
       {"Return-Receipt-To: x, y", ""},
       "Return-Receipt-To: x@office.example,\r\n                   y@office.example\r\n"
       "Message-Id: <id@host>\r\n\r\n"},
      {"other fields are not rewritten",
       {"X-Note: fred, joe", ""},
       "X-Note: fred, joe\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"existing Message-Id kept, none added",
       {"message-id: <own@pc>", "", "b"},
       "message-id: <own@pc>\r\n\r\nb\r\n"},
      {"line without colon dropped, name and value trimmed",
       {"From nobody Mon", "Subject : s ", ""},
       "Subject: s\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"header without an empty line is completed at the end",
       {"Subject: only"},
       "Subject: only\r\nMessage-Id: <id@host>\r\n\r\n"},
      {"body lines are not header lines",
       {"", "To: fred", "  indented"},
       "Message-Id: <id@host>\r\n\r\nTo: fred\r\n  indented\r\n"},
      {"body bytes kept as sent",
       {"", std::string("a\0b\rc", 5), std::string(12000, 'x')},
       "Message-Id: <id@host>\r\n\r\n" + std::string("a\0b\rc", 5) + "\r\n" +
           std::string(12000, 'x') + "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.lines), c.written) << c.name;
}

TEST_F(SmtpHeaderWriterTest, LongUnfoldedValueIsFoldedNotCut) {
  // About 2900 characters once unfolded.
  std::vector<std::string> lines = {"References: <first@pc>"};
  for (int i = 0; i < 120; ++i) lines.push_back(" <message-" + std::to_string(i) + "@pc.example>");
  lines.push_back("");
  std::string out = Run(lines);
  // Every message id arrives, and no written line is longer than the limit.
  for (int i = 0; i < 120; ++i)
    EXPECT_NE(out.find("<message-" + std::to_string(i) + "@pc.example>"), std::string::npos) << i;
  size_t start = 0;
  int lineCount = 0;
  // Walks the output by its CR LF pairs; the closing empty line counts as a line too.
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    // The 12 is the width of "References: ", which is also the indentation of the folded lines;
    // the limit of 1000 applies to the value alone.
    EXPECT_LE(end - start, 1000u + 12);
    start = end + 2;
    ++lineCount;
  }
  EXPECT_EQ(lineCount, 3 + 2);  // three References lines, Message-Id, the empty line
  // 12 characters of field name, 10 of "<first@pc>" and one blank make 23, so the first id stays
  // on the line of the name.
  EXPECT_EQ(out.substr(0, 23), "References: <first@pc> ");
  EXPECT_NE(out.find("\r\n            <message-"), std::string::npos);
}

TEST_F(SmtpHeaderWriterTest, WordLongerThanTheFoldWidthIsKeptWhole) {
  // At 1500 characters the word exceeds the 1000 allowed for a line. It gets a line of its own,
  // and the words around it move to the lines before and after.
  const std::string word(1500, 'w');
  EXPECT_EQ(Run({"X-Token: short " + word + " tail", ""}),
            "X-Token: short\r\n         " + word + "\r\n         tail\r\n"
            "Message-Id: <id@host>\r\n\r\n");
}

TEST_F(SmtpHeaderWriterTest, NotedFields) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* from;
    const char* subject;
  };
  // The address is taken from the unfolded value, so it may stand on a continuation line. A From
  // without brackets or '@' gives an empty address, and a comma inside a quoted display name does
  // not disturb the search.
  const Case cases[] = {
      {"display name", {"From: \"Smith, A\" <a@pc.example>", "Subject: x", ""}, "a@pc.example", "x"},
      {"no address in From", {"From: Alice", ""}, "", "(none)"},
      {"address on a continuation line", {"FROM: Alice Smith", " <a@pc.example>", ""}, "a@pc.example", "(none)"},
      {"folded subject", {"Subject: Hello", " World", ""}, "", "Hello World"},
      {"empty subject", {"Subject:", ""}, "", ""},
      {"From in the body is not the sender", {"", "From: b@pc.example"}, "", "(none)"},
  };
  for (const Case& c : cases) {
    Run(c.lines);
    EXPECT_EQ(from_, c.from) << c.name;
    EXPECT_EQ(subject_, c.subject) << c.name;
  }
}

TEST_F(SmtpHeaderWriterTest, PriorityRules) {
  // One rule per line: a field name and, after the colon, a text to be found anywhere in the
  // value, ignoring case, so "1 (Highest)" matches. A rule without text, like X-Flag, matches any
  // value that is not empty. The name must match as a whole, which keeps X-Priority-Note out.
  const std::string rules = "Priority:Urgent\r\nX-Priority:Highest\r\nX-Flag\r\n\r\n";
  struct Case {
    std::string header;
    bool seen;
  };
  const Case cases[] = {
      {"Priority: URGENT", true},         {"Priority: normal", false},
      {"X-Priority: 1 (Highest)", true},  {"x-priority: highest", true},
      {"X-Flag: anything", true},         {"X-Flag:", false},
      {"X-Priority-Note: Highest", false}, {"Subject: Priority:Urgent", false},
  };
  for (const Case& c : cases) {
    Run({c.header, "", "b"}, rules);
    EXPECT_EQ(priority_, c.seen) << c.header;
  }
  // Without rules nothing counts as priority, not even a field that matched above.
  Run({"Priority: urgent", ""}, "");
  EXPECT_FALSE(priority_);
}

TEST_F(SmtpHeaderWriterTest, BodySizeCountsBodyLinesOnly) {
  Run({"Subject: a long subject line", "", "12345", "", "678"});
  // 5 + 0 + 3: neither the line ends nor the header are counted.
  EXPECT_EQ(bodySize_, 8u);
}

TEST(SmtpMessageIdTest, Format) {
  LocalTime t{};
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.hour = 7;
  t.minute = 5;
  t.second = 4;
  t.millisecond = 12;
  // Date and time are padded with zeros (month 3 is "03", 12 ms is "012"), while the numbers after
  // them are in hexadecimal without padding, so 26 becomes "1a".
  EXPECT_EQ(MakeSmtpMessageId(t, 26, 3, 0x1234abcd, "mail.example.com"),
            "<QELTA1.2.5.20240309070504.012.1a.3.1234abcd@mail.example.com>");
}

}  // namespace
}  // namespace qelta
