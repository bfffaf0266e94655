// TerminalLine - the line reader of the servers people type at (admin,
// password): interactive echo and backspace editing over a byte stream.
//
// It follows the socket's line reader (any mix of CR and LF ends a line, the
// second half of a CR LF pair after a reply is swallowed, echo texts count as
// sends) but first drops what a telnet client adds to the stream: IAC
// command sequences (WILL/WONT/DO/DONT with their option, subnegotiations up
// to IAC SE, two-byte commands; IAC IAC is a data byte 0xFF) and NUL (the
// second half of a telnet CR NUL). Those bytes are never echoed, so the
// client never sees its own negotiation coming back as the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelta {

class TerminalLineReader {
 public:
  // in: the next byte of the stream, false when the stream failed or ended.
  // echo: sends an echo text, false when the send failed.
  using ByteSource = std::function<bool(uint8_t&)>;
  using EchoSink = std::function<bool(std::string_view)>;

  TerminalLineReader(ByteSource in, EchoSink echo, size_t maxLength);

  // One line without its terminator, echoed in `mode` (EchoAll, EchoMask,
  // EchoNone). False when the stream fails, or the line passes maxLength.
  bool ReadLine(std::string& line, int32_t mode);
  // Every reply counts as a send: the next CR or LF on its own is swallowed.
  void NoteSent() { lastTerminator_ = 0; }

 private:
  // The next data byte with telnet commands and NUL taken out.
  bool NextDataByte(uint8_t& out);
  bool Echo(std::string_view text);

  ByteSource in_;
  EchoSink echo_;
  size_t maxLength_;
  uint8_t lastTerminator_ = 0;
};

}  // namespace qelta
