// TerminalLineTest - the typed-line reader: echo modes, backspace editing,
// line-end pairs, and telnet negotiation taken out before anything else.
#include "servers/TerminalLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Socket.h"

namespace qelta {
namespace {

// Runs scripted bytes through a TerminalLineReader and compares the lines it returns and the text
// it echoes. Reader gives out its input one byte at a time through one callback and gathers the
// echo through the other. Lines reads until ReadLine fails, which happens here once the input runs
// out. Both callbacks hold this, so a Reader must stay where it was built.
struct Reader {
  explicit Reader(std::string input, size_t max = 1000)
      : in(std::move(input)),
        reader([this](uint8_t& b) {
                 if (pos >= in.size()) return false;
                 b = static_cast<uint8_t>(in[pos++]);
                 return true;
               },
               [this](std::string_view t) {
                 echo.append(t);
                 return true;
               },
               max) {}
  std::vector<std::string> Lines(int32_t mode, bool replyAfterEach) {
    std::vector<std::string> out;
    std::string line;
    while (reader.ReadLine(line, mode)) {
      out.push_back(line);
      if (replyAfterEach) reader.NoteSent();
    }
    return out;
  }
  std::string in;
  size_t pos = 0;
  std::string echo;
  // Declared last, because its callbacks use in, pos and echo, and members are built in
  // declaration order.
  TerminalLineReader reader;
};

using Lines = std::vector<std::string>;

// In the masked row a and b echo as two stars, the backspace sends back, space, back to wipe one,
// and c adds a star, leaving "ac". Literals are split after some hex escapes because a following
// a, b or c would be read as part of the escape.
TEST(TerminalLineTest, LinesAndEchoes) {
  struct Case {
    const char* name;
    // Not a char pointer: the CR NUL row holds zero bytes and passes its length, 14, itself.
    std::string input;
    int32_t mode;
    bool reply;
    Lines lines;
    std::string echo;
  } cases[] = {
      {"crlf with replies", "USER a\r\nQUIT\r\n", EchoNone, true, {"USER a", "QUIT"}, ""},
      // The LF after a reply is swallowed without an echo: no blank line.
      {"echoed crlf with replies", "LOGIN a\r\nHELP\r\n", EchoAll, true, {"LOGIN a", "HELP"},
       "LOGIN a\r\nHELP\r\n"},
      {"echoed empty line after a reply", "a\r\n\r\n", EchoAll, true, {"a", ""}, "a\r\n\r\n"},
      {"lf pairs without replies", "a\n\nb\n", EchoNone, false, {"a", "", "b"}, ""},
      {"crlf pairs without replies", "a\r\n\r\nb\r\n", EchoNone, false, {"a", "", "b"}, ""},
      {"masked with backspace", "ab\bc\r", EchoMask, false, {"ac"}, "**\b \b*\r\n"},
      {"bell on empty line", "\bx\r", EchoNone, false, {"x"}, "\a"},
      {"full echo", "hi\r", EchoAll, false, {"hi"}, "hi\r\n"},
      {"telnet options dropped, never echoed", "\xff\xfd\x01\xff\xfb\x03" "ab\xff\xf1" "c\r", EchoAll,
       false, {"abc"}, "abc\r\n"},
      {"subnegotiation dropped", "a\xff\xfa\x18\x01\xff\xff\xff\xf0" "b\r", EchoNone, false, {"ab"}, ""},
      {"IAC IAC is a data byte", "a\xff\xff" "b\r", EchoNone, false, {"a\xff" "b"}, ""},
      {"CR NUL ends a line, NUL never reaches the next", std::string("QLOGIN x\r\0pw\r\0", 14), EchoNone, true,
       {"QLOGIN x", "pw"}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.input);
    EXPECT_EQ(c.lines, r.Lines(c.mode, c.reply));
    EXPECT_EQ(c.echo, r.echo);
  }
}

TEST(TerminalLineTest, FailuresAreNotLines) {
  // A partial line, an option cut off, and a line past the limit all fail.
  for (std::string input : {std::string("abc"), std::string("\xff\xfb"), std::string(20, 'x') + "\r"}) {
    // The limit of 10 decides just the row of 20 x's, refused although it ends in CR; the shorter
    // inputs fail when the bytes run out.
    Reader r(input, 10);
    std::string line;
    EXPECT_FALSE(r.reader.ReadLine(line, EchoNone));
  }
}

}  // namespace
}  // namespace qelta
