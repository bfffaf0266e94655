// fuzz_socket_lines - the line reader every server reads its clients with.
//
// The first byte chooses interactive echo and its mode; the rest arrives
// over a socket pair, fed by a second thread that also drains the echo, so
// neither side can stall the other. Checks that no line holds a CR or LF or
// passes the length cap; that without echo the lines together are exactly
// the input's other bytes up to its last line end (an unfinished tail is no
// line); and that a masked echo never shows what was typed.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/Socket.h"
#include "platform/Clock.h"

namespace {

// Writes `input` to fd, then ends the sending side, reading whatever comes
// back until the other end closes.
std::string Feed(int fd, const std::string& input) {
  std::string back;
  size_t sent = 0;
  bool writing = true;
  for (;;) {
    pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (p.revents & POLLIN) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) back.append(buf, size_t(n));
    } else if (p.revents & (POLLHUP | POLLERR)) {
      break;
    }
    if (writing && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n < 0 && errno != EAGAIN) sent = input.size();
      if (sent == input.size()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
  }
  return back;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Close pauses 500 ms on the clock; a fake one makes that free.
  static qelta::FakeClock clock(0, 0);
  qelta::SetClockForTesting(&clock);
  if (size == 0) return 0;
  const bool echo = data[0] & 1;
  const int32_t mode = int32_t((data[0] >> 1) % 3);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::string echoed;
  std::thread peer([&] { echoed = Feed(fds[1], input); });
  std::string joined;
  bool tooLong = false;
  {
    std::unique_ptr<qelta::Socket> s = qelta::Socket::Adopt(fds[0], 5);
    std::string line;
    while (s->RecvLine(line, qelta::TraceNone, 0, echo, mode)) {
      if (line.size() > qelta::kMaxLineLength) abort();
      for (char c : line) {
        if (IsLineEnd(c) || (echo && c == '\b')) abort();
      }
      joined += line;
    }
    tooLong = s->LastError() == qelta::kWsaEmsgsize;
  }  // closing ends the peer's reading
  peer.join();
  ::close(fds[1]);

  if (!echo) {
    std::string expected;
    size_t lastEnd = input.find_last_of("\r\n");
    for (size_t i = 0; lastEnd != std::string::npos && i < lastEnd; ++i) {
      if (!IsLineEnd(input[i])) expected.push_back(input[i]);
    }
    if (tooLong ? expected.compare(0, joined.size(), joined) != 0 : joined != expected) abort();
    if (!echoed.empty()) abort();
  } else if (mode != qelta::EchoAll) {
    for (char c : echoed) {
      bool allowed = c == '\a' || (mode == qelta::EchoMask && (c == '*' || c == '\b' || c == ' ' || IsLineEnd(c)));
      if (!allowed) abort();
    }
  }
  return 0;
}
