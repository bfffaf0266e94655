// SmtpServerTest - the SMTP server over a socket pair: where a message
// ends on the wire (the dot rules, including smuggling attempts), what is
// stored, and the trace.
#include "servers/SmtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "servers/SmtpData.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "unit/servers/SmtpFixture.h"

namespace qelta {
namespace {

using testing_support::ChangeSettings;
using testing_support::ReadFile;
using testing_support::SmtpFixture;

// Sends a whole script at once, then reads every reply until the server
// closes the call.
std::vector<std::string> Converse(const std::string& script, int32_t session) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread server([fd = fds[0], session] {
    std::unique_ptr<Socket> s = Socket::Adopt(fd, 5);
    SmtpProtocol(*s, session);
    s->Close();
  });
  size_t sent = 0;
  while (sent < script.size()) {
    ssize_t n = ::write(fds[1], script.data() + sent, script.size() - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  ::close(fds[1]);
  server.join();
  std::vector<std::string> replies;
  for (size_t start = 0, end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    replies.push_back(all.substr(start, end - start));
  return replies;
}

class SmtpServerTest : public SmtpFixture {
 protected:
  void SetUp() override {
    SmtpFixture::SetUp();
    ChangeSettings([](ServerSettings& s) {
      s.HostNameOverride = "mail.example.com";
      s.LocalDomains = "example.com";
      s.RelayMode = 0;  // the socket pair's caller has no address
      s.LogSmtpServer = 1;
    });
  }
  // The body lines of every queued message, oldest first.
  std::vector<std::vector<std::string>> QueuedBodies() {
    std::vector<std::vector<std::string>> bodies;
    for (const DirEntry& e : ListFiles(OutQueueDir(), "Q*.TMP")) {
      std::string text = ReadFile(JoinPath(OutQueueDir(), e.name));
      size_t start = text.find("\r\n\r\n");
      std::vector<std::string> lines;
      if (start != std::string::npos) {
        for (size_t s = start + 4, end; (end = text.find("\r\n", s)) != std::string::npos; s = end + 2)
          lines.push_back(text.substr(s, end - s));
      }
      bodies.push_back(lines);
    }
    return bodies;
  }
};

TEST_F(SmtpServerTest, MessageEndsOnlyAtCrLfDotCrLf) {
  const std::string envelope = "HELO pc\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\n";
  struct Case {
    const char* name;
    std::string afterEnvelope;
    std::vector<std::string> body;
  };
  const Case cases[] = {
      {"plain", "DATA\r\nSubject: s\r\n\r\nline\r\n.\r\n", {"line"}},
      {"dot stuffed", "DATA\r\nSubject: s\r\n\r\n..x\r\n.\r\n", {".x"}},
      {"DATA ended by LF alone", "DATA\nSubject: s\r\n\r\nb\r\n.\r\n", {"b"}},
      {"bare LF before the dot",
       "DATA\r\nSubject: s\r\n\r\nbody\n.\r\nMAIL FROM:<evil@x.example>\r\nRCPT TO:<v@remote.org>\r\n"
       "DATA\r\nSubject: smuggled\r\n\r\nhidden\r\n.\r\n",
       {"body", "", "MAIL FROM:<evil@x.example>", "RCPT TO:<v@remote.org>", "DATA", "Subject: smuggled", "",
        "hidden"}},
      {"bare LF after the dot", "DATA\r\nSubject: s\r\n\r\nbody\r\n.\nRSET\r\n.\r\n", {"body", "", "RSET"}},
      {"bare LF on both sides", "DATA\r\nSubject: s\r\n\r\nbody\n.\nQUIT\r\n.\r\n", {"body", "", "QUIT"}},
      {"bare CR around the dot is data", "DATA\r\nSubject: s\r\n\r\nbody\r.\rmore\r\n.\r\n", {"body\r.\rmore"}},
  };
  int32_t session = 1;
  for (const Case& c : cases) {
    for (const DirEntry& e : ListFiles(OutQueueDir(), "*.TMP")) ::unlink(JoinPath(OutQueueDir(), e.name).c_str());
    std::vector<std::string> replies = Converse(envelope + c.afterEnvelope + "QUIT\r\n", session++);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "250 OK"), 1) << c.name;
    ASSERT_FALSE(replies.empty()) << c.name;
    EXPECT_EQ(replies.back(), "221 mail.example.com QELTA Server Closing Connection") << c.name;
    std::vector<std::vector<std::string>> bodies = QueuedBodies();
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    EXPECT_EQ(bodies[0], c.body) << c.name;
  }
}

TEST_F(SmtpServerTest, TwoMessagesInOneCallAndTheTrace) {
  std::vector<std::string> replies = Converse(
      "HELO pc\r\n"
      "MAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\nDATA\r\nSubject: one\r\n\r\n1\r\n.\r\n"
      "MAIL FROM:<a@example.com>\r\nRCPT TO:<g@remote.org>\r\nDATA\r\nSubject: two\r\n\r\n2\r\n.\r\n"
      "QUIT\r\n",
      5);
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                "220 mail.example.com QELTA SMTP Server Ready",
                "250 mail.example.com QELTA SMTP Server - Hello pc, pleased to meet you",
                "250 <a@example.com>... Sender ok", "250 <f@remote.org>... Recipient ok",
                "354 Start Mail input, end with <CRLF>.<CRLF>", "250 OK", "250 <a@example.com>... Sender ok",
                "250 <g@remote.org>... Recipient ok", "354 Start Mail input, end with <CRLF>.<CRLF>", "250 OK",
                "221 mail.example.com QELTA Server Closing Connection"}));
  EXPECT_EQ(QueuedBodies(), (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  EXPECT_EQ(OutgoingCount(), 2);
  std::string trace = ReadFile(GetLogPaths().SmtpServer);
  EXPECT_NE(trace.find("00000005<DATA"), std::string::npos);
  EXPECT_NE(trace.find("00000005<Subject: two"), std::string::npos);
  EXPECT_NE(trace.find("00000005>250 OK"), std::string::npos);
}

TEST_F(SmtpServerTest, LargeMessagesAreStoredByteForByteAndTheCommandsBehindThemStillRun) {
  // Several receive buffers' worth, with NULs, lone CRs and long lines, and
  // more pipelined commands after each dot than the small buffer holds.
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
    body += std::string(size_t(i * 37 % 3000), char('a' + i % 26));
    if (i % 7 == 0) body += std::string("\0nul\rcr", 7);
    body += "\r\n";
  }
  // Few replies: the script is written whole before any is read.
  std::string behind = "HELO " + std::string(3000, 'h') + "\r\n";
  for (int i = 0; i < 100; ++i) behind += "NOOP\r\n";
  std::string script = "HELO pc\r\n";
  for (const char* subject : {"one", "two"}) {
    script += "MAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\nDATA\r\nSubject: ";
    script += subject;
    script += "\r\nMessage-Id: <" + std::string(subject) + "@pc>\r\n\r\n" + body + ".\r\n" + behind;
  }
  std::vector<std::string> replies = Converse(script + "QUIT\r\n", 9);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), "250 OK"), 2 + 2 * 100);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "221 mail.example.com QELTA Server Closing Connection");
  const std::vector<DirEntry> queued = ListFiles(OutQueueDir(), "Q*.TMP");
  ASSERT_EQ(queued.size(), 2u);
  for (const DirEntry& e : queued) {
    const std::string text = ReadFile(JoinPath(OutQueueDir(), e.name));
    const size_t start = text.find("@pc>\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(text.substr(start + 8) == body) << e.name << ": " << text.size() - start - 8 << " of "
                                                << body.size() << " bytes";
  }
}

// Untraced, whole body lines go from the receive buffer to the file in runs
// and the line reader takes only what they cannot; traced, every line goes
// through the reader. Both must store the same bytes and give the same
// replies, whatever the body holds where a run has to stop.
TEST_F(SmtpServerTest, BodyRunsStoreWhatTheLineReaderStores) {
  const std::string longest(kSmtpDataLineMax, 'L');
  struct Case {
    const char* name;
    std::string body;  // up to, not including, the end of the data
  };
  const Case cases[] = {
      {"plain", "one\r\ntwo\r\n"},
      {"dot-stuffed", "a\r\n..b\r\n.c\r\n..\r\nd\r\n"},
      {"bare LF", "a\nb\r\n\n\r\nc\n"},
      {"dot after a bare LF is data", "a\n.\r\nstill data\r\n"},
      {"lone CRs and NULs", std::string("a\rb\r\r\n\0x\r\n\r", 11) + "\r\n"},
      {"empty lines", "\r\n\r\n\r\nx\r\n"},
      {"longest line", "a\r\n" + longest + "\r\nb\r\n"},
      {"line too long", "a\r\n" + longest + "L\r\nb\r\n"},
      {"many buffers", [] {
         std::string b;
         for (int i = 0; b.size() < 600 * 1024; ++i) b += std::string(size_t(i % 200), 'x') + (i % 50 ? "\r\n" : "\n");
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stored[2], replies[2];
    for (int traced = 0; traced < 2; ++traced) {
      for (const DirEntry& e : ListFiles(OutQueueDir(), "*")) ::unlink(JoinPath(OutQueueDir(), e.name).c_str());
      ChangeSettings([traced](ServerSettings& s) { s.LogSmtpServer = traced; });
      replies[traced] = Converse(
          "HELO pc\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\nDATA\r\n"
          "Message-Id: <m@pc>\r\n\r\n" + c.body + ".\r\nQUIT\r\n",
          10 + traced);
      for (const DirEntry& e : ListFiles(OutQueueDir(), "*")) {
        const std::string text = ReadFile(JoinPath(OutQueueDir(), e.name));
        const size_t start = text.find("<m@pc>\r\n\r\n");
        stored[traced].push_back(e.name.substr(0, 1) + (start == std::string::npos ? text : text.substr(start)));
      }
    }
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_TRUE(stored[0] == stored[1]) << stored[0].size() << " and " << stored[1].size() << " files";
  }
}

// AUTH PLAIN's argument is the password in base64: neither the trace nor
// the main log may show it, whatever blank follows the verb (a tab makes
// it an unrecognised command, logged by its verb only).
TEST_F(SmtpServerTest, AuthSecretsReachNoLog) {
  const std::string secret = "AGFsaWNlAHNlY3JldA==";
  Converse("AUTH PLAIN " + secret + "\r\nauth\tLOGIN " + secret + "\r\nQUIT\r\n", 4);
  const std::string trace = ReadFile(GetLogPaths().SmtpServer);
  EXPECT_NE(trace.find("00000004<AUTH PLAIN ****"), std::string::npos) << trace;
  EXPECT_NE(trace.find("00000004<auth\tLOGIN ****"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
  EXPECT_EQ(MainLog().find(secret), std::string::npos);
  EXPECT_NE(MainLog().find("Unrecognised Command auth Entered"), std::string::npos);
}

TEST_F(SmtpServerTest, CallEndingInsideDataLeavesNothing) {
  std::vector<std::string> replies =
      Converse("MAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\nDATA\r\nSubject: cut\r\n\r\npartial\n.\n", 6);
  EXPECT_EQ(replies.back(), "354 Start Mail input, end with <CRLF>.<CRLF>");
  EXPECT_TRUE(ListFiles(OutQueueDir(), "*.TMP").empty());
  EXPECT_EQ(OutgoingCount(), 0);
  EXPECT_NE(MainLog().find("SMTP - 6: Killing Incomplete File"), std::string::npos);
}

TEST_F(SmtpServerTest, OverlongCommandLineIsAnsweredBeforeTheClose) {
  std::vector<std::string> replies = Converse("NOOP " + std::string(kMaxLineLength, 'x') + "\r\n", 3);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1], "500 Line too long");
}

// The time-out bounds a whole line (and a whole message), not each byte: a
// caller trickling a byte at a time is cut off once it has passed.
TEST_F(SmtpServerTest, TricklingCallerIsCutOffAtTheTimeOut) {
  for (bool inData : {false, true}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread server([fd = fds[0]] {
      std::unique_ptr<Socket> s = Socket::Adopt(fd, 2);
      SmtpProtocol(*s, 9);
      s->Close();
    });
    std::string start = inData ? "MAIL FROM:<a@example.com>\r\nRCPT TO:<f@remote.org>\r\nDATA\r\n" : "";
    ASSERT_EQ(::write(fds[1], start.data(), start.size()), ssize_t(start.size()));
    bool closed = false;
    // 2 s per line, 20 s for the message: 25 s of clock in 250 small steps.
    for (int i = 0; i < 250 && !closed; ++i) {
      clock_.Advance(100);
      if (::send(fds[1], "x", 1, MSG_NOSIGNAL) != 1) closed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      char buf[512];
      for (ssize_t n; !closed && (n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) != -1;)
        closed = n == 0;
    }
    ::close(fds[1]);
    server.join();
    EXPECT_TRUE(closed) << (inData ? "data" : "command");
    EXPECT_TRUE(ListFiles(OutQueueDir(), "*.TMP").empty());
  }
}

}  // namespace
}  // namespace qelta
