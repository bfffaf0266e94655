// TerminalLine - the line reader of the servers people type at.
#include "servers/TerminalLine.h"

#include <utility>

#include "net/Socket.h"

namespace qelta {

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';

}  // namespace

TerminalLineReader::TerminalLineReader(ByteSource in, EchoSink echo, size_t maxLength)
    : in_(std::move(in)), echo_(std::move(echo)), maxLength_(maxLength) {}

bool TerminalLineReader::Echo(std::string_view text) {
  lastTerminator_ = 0;
  return echo_(text);
}

bool TerminalLineReader::NextDataByte(uint8_t& out) {
  for (;;) {
    uint8_t b;
    if (!in_(b)) return false;
    if (b == 0) continue;
    if (b != kIac) {
      out = b;
      return true;
    }
    uint8_t command;
    if (!in_(command)) return false;
    if (command == kIac) {
      out = kIac;
      return true;
    }
    if (command >= kWill && command <= kDont) {
      uint8_t option;
      if (!in_(option)) return false;
      continue;
    }
    if (command == kSb) {
      // Up to IAC SE; an IAC IAC inside is data of the subnegotiation.
      uint8_t prev = 0;
      for (;;) {
        uint8_t c;
        if (!in_(c)) return false;
        if (prev == kIac && c == kSe) break;
        prev = (prev == kIac && c == kIac) ? 0 : c;
      }
      continue;
    }
    // Any other two-byte command (NOP, AYT, GA, ...) carries nothing.
  }
}

bool TerminalLineReader::ReadLine(std::string& line, int32_t mode) {
  line.clear();
  uint8_t swallowed = 0;
  for (;;) {
    uint8_t b;
    if (!NextDataByte(b)) return false;
    if (b == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        if (mode != EchoNone && !Echo("\b \b")) return false;
      } else if (!Echo("\a")) {
        return false;
      }
      continue;
    }
    if (b == kCr || b == kLf) {
      const bool ends = !line.empty() || b == lastTerminator_ || (b == kCr && swallowed == kLf) ||
                        (b == kLf && swallowed == kCr);
      // The rest of the line end before a reply is swallowed unechoed: an
      // echo here would put a blank line after every reply.
      if (!ends) {
        swallowed = b;
        continue;
      }
      if (mode != EchoNone && !Echo("\r\n")) return false;
      if (!line.empty()) lastTerminator_ = b;
      return true;
    }
    if (mode == EchoMask) {
      if (!Echo("*")) return false;
    } else if (mode == EchoAll) {
      char c = static_cast<char>(b);
      if (!Echo(std::string_view(&c, 1))) return false;
    }
    if (line.size() >= maxLength_) return false;
    line.push_back(static_cast<char>(b));
  }
}

}  // namespace qelta
