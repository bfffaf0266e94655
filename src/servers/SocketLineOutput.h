// SocketLineOutput - replies of the untraced servers people type at (admin,
// password) sent on their connection, and the terminal reader on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "servers/CommandWords.h"
#include "servers/TerminalLine.h"

namespace qelta {

class SocketLineOutput : public LineOutput {
 public:
  // reader: told of every send, so it swallows a line end after a reply.
  SocketLineOutput(Socket& socket, int32_t session, TerminalLineReader* reader = nullptr)
      : socket_(socket), session_(session), reader_(reader) {}
  bool Send(std::string_view text) override {
    if (reader_) reader_->NoteSent();
    return socket_.SendText(text, TraceNone, session_);
  }

 private:
  Socket& socket_;
  int32_t session_;
  TerminalLineReader* reader_;
};

// One typed line, the socket's time-out bounding the whole line: a client
// sending a byte now and then is cut off like one sending nothing.
inline bool ReadTerminalLine(Socket& socket, TerminalLineReader& reader, std::string& line,
                             int32_t mode) {
  Socket::ExchangeDeadline deadline(socket);
  return reader.ReadLine(line, mode);
}

// A terminal line reader on the connection, echoing untraced.
inline TerminalLineReader MakeTerminalReader(Socket& socket, int32_t session) {
  return TerminalLineReader([&socket](uint8_t& b) { return socket.GetByte(b); },
                            [&socket, session](std::string_view text) {
                              return socket.SendText(text, TraceNone, session);
                            },
                            kMaxLineLength);
}

}  // namespace qelta
