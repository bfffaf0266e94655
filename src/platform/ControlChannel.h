// ControlChannel - the local socket that carries control commands to a
// running server.
//
// A caller connects to the Unix stream socket of the server's profile and
// sends one frame: the 32-bit marker, a 32-bit length and that many bytes
// (the command text, NUL-terminated); the server answers with one 32-bit
// result and closes. Integers are little-endian. Only callers running as
// the server's own user or as root are served; a frame longer than
// kControlFrameMaxLength is refused unread. "A server is running" means
// "the connect succeeds": a socket file left by a dead server refuses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/FdWatch.h"

namespace qelta {

constexpr uint32_t kControlFrameMarker = 0x6577;
constexpr uint32_t kControlFrameMaxLength = 4096;
constexpr size_t kControlFrameHeaderSize = 8;
// A caller that stops sending mid-frame is dropped after this long.
constexpr uint32_t kControlReadTimeoutMs = 5000;

// Header plus text plus NUL; the text is cut so the frame stays in bounds.
std::string EncodeControlFrame(uint32_t marker, std::string_view text);

enum class FrameStatus {
    Incomplete,  // more bytes needed
    Complete,    // marker, text and consumed are set
    TooLong,     // length field above kControlFrameMaxLength
};

// Decodes one frame from the start of `bytes`. The text ends at the first
// NUL inside the frame or at the frame's end, whichever comes first.
FrameStatus DecodeControlFrame(std::string_view bytes, uint32_t& marker, std::string& text,
                               size_t& consumed);

// The callers the server accepts: its own user, or root.
bool ControlPeerAllowed(uid_t peer, uid_t self);

class ControlServer {
public:
    // Called on the channel's thread with the frame's marker and text; the
    // result is the reply.
    using Handler = std::function<uint32_t(uint32_t marker, const std::string& text)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds the socket at `path` (mode 0600), replacing a stale socket file;
    // the caller holds the instance lock, so no live server owns it.
    // False with the last error set on failure.
    bool Listen(const std::string& path);
    // Serves callers one at a time on a thread of its own.
    bool Start(Handler handler);
    // Frames with `marker` are questions: the answer is the reply 1, a
    // 32-bit length and that many bytes of text. Set before Start.
    using QueryHandler = std::function<std::string(const std::string& text)>;
    void SetQueryHandler(uint32_t marker, QueryHandler handler);
    // Stops serving, joins the thread and removes the socket file.
    void Stop();
    const std::string& Path() const { return path_; }

private:
    void ServeOne(int fd);

    std::string path_;
    int listenFd_ = -1;
    Handler handler_;
    uint32_t queryMarker_ = 0;
    QueryHandler queryHandler_;
    FdWatch watch_;
};

enum class ControlSendResult {
    Delivered,  // reply is set
    NoServer,   // nothing listens at the path
    Failed,     // connected but no reply (refused caller, broken channel); last error set
};

// "The server's window exists": something accepts a connection at path.
bool ControlServerListening(const std::string& path);
// The process id of the server listening at path (from the connection's
// peer credentials), or 0 when nothing listens.
pid_t ControlServerPid(const std::string& path);

// Sends one command and waits for the reply without a time limit (a command
// may be answered only after a dialog closes).
ControlSendResult SendControlCommand(const std::string& path, std::string_view text,
                                     uint32_t& reply);
// The same with an explicit marker (tests of the refusal of other markers).
ControlSendResult SendControlFrame(const std::string& path, uint32_t marker, std::string_view text,
                                   uint32_t& reply);
// A question (see SetQueryHandler); answer is empty when the server gave
// reply 0 (it does not know the marker). Answers above kControlAnswerMaxLength
// are refused as a broken channel.
constexpr uint32_t kControlAnswerMaxLength = 64 * 1024;
ControlSendResult QueryControlServer(const std::string& path, uint32_t marker,
                                     std::string_view text, std::string& answer);

}  // namespace qelta
