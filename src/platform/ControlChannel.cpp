// ControlChannel - framing, the serving thread and the sending side.
//
// The serving thread is an FdWatch on the listening socket, so Stop() never
// depends on how shutdown() treats a listening Unix socket. A caller is read
// with a time limit (and until Stop) so a silent one cannot hold the channel.
#include "platform/ControlChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ErrorCode.h"
#include "platform/ScopedFd.h"

namespace qelta {

namespace {

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetLe32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until fd is readable or the wake pipe fires; false on time-out,
// wake or error.
bool WaitReadable(int fd, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = ::poll(fds, n, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ETIMEDOUT;
            return false;
        }
        if (n == 2 && (fds[1].revents & POLLIN)) {
            errno = EINTR;
            return false;
        }
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

// Reads exactly n bytes; timeoutMs < 0 waits without limit.
bool ReadFull(int fd, char* buf, size_t n, int wakeFd, int timeoutMs) {
    size_t got = 0;
    while (got < n) {
        if (timeoutMs >= 0 && !WaitReadable(fd, wakeFd, timeoutMs)) return false;
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ECONNRESET;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteFull(int fd, const char* buf, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        const ssize_t r = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

std::string EncodeControlFrame(uint32_t marker, std::string_view text) {
    if (text.size() > kControlFrameMaxLength - 1) text = text.substr(0, kControlFrameMaxLength - 1);
    std::string out;
    out.reserve(kControlFrameHeaderSize + text.size() + 1);
    PutLe32(out, marker);
    PutLe32(out, static_cast<uint32_t>(text.size() + 1));
    out.append(text);
    out.push_back('\0');
    return out;
}

FrameStatus DecodeControlFrame(std::string_view bytes, uint32_t& marker, std::string& text,
                               size_t& consumed) {
    if (bytes.size() < kControlFrameHeaderSize) return FrameStatus::Incomplete;
    const uint32_t length = GetLe32(bytes.data() + 4);
    if (length > kControlFrameMaxLength) return FrameStatus::TooLong;
    if (bytes.size() - kControlFrameHeaderSize < length) return FrameStatus::Incomplete;
    marker = GetLe32(bytes.data());
    std::string_view body = bytes.substr(kControlFrameHeaderSize, length);
    const size_t nul = body.find('\0');
    if (nul != std::string_view::npos) body = body.substr(0, nul);
    text.assign(body);
    consumed = kControlFrameHeaderSize + length;
    return FrameStatus::Complete;
}

bool ControlPeerAllowed(uid_t peer, uid_t self) { return peer == self || peer == 0; }

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Listen(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a socket may be replaced; anything else is not ours to delete.
        if (!S_ISSOCK(st.st_mode)) {
            SetLastError(kErrorFileExists);
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromSocketErrno();
        return false;
    }
    // The directory is private already; the mode is a second fence. (The umask
    // is process-wide, so it is not touched while other threads create files.)
    const int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (b != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        SetLastErrorFromSocketErrno();
        ::close(fd);
        if (b == 0) ::unlink(path.c_str());
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    return true;
}

bool ControlServer::Start(Handler handler) {
    if (listenFd_ < 0 || watch_.Running()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    handler_ = std::move(handler);
    return watch_.Start(listenFd_, [this] {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ServeOne(fd);
            ::close(fd);
        }
        return true;
    });
}

void ControlServer::SetQueryHandler(uint32_t marker, QueryHandler handler) {
    queryMarker_ = marker;
    queryHandler_ = std::move(handler);
}

void ControlServer::Stop() {
    watch_.Stop();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

void ControlServer::ServeOne(int fd) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        !ControlPeerAllowed(cred.uid, ::geteuid())) {
        return;  // closed without a reply
    }
    const int wake = watch_.WakeFd();
    const int limit = static_cast<int>(kControlReadTimeoutMs);
    char header[kControlFrameHeaderSize];
    if (!ReadFull(fd, header, sizeof header, wake, limit)) return;
    const uint32_t length = GetLe32(header + 4);
    uint32_t reply = 0;
    if (length <= kControlFrameMaxLength) {
        std::string frame(header, sizeof header);
        frame.resize(sizeof header + length);
        if (!ReadFull(fd, frame.data() + sizeof header, length, wake, limit)) return;
        uint32_t marker = 0;
        std::string text;
        size_t consumed = 0;
        const bool complete =
            DecodeControlFrame(frame, marker, text, consumed) == FrameStatus::Complete;
        if (complete && queryHandler_ && marker == queryMarker_) {
            std::string answer = queryHandler_(text);
            if (answer.size() > kControlAnswerMaxLength) answer.resize(kControlAnswerMaxLength);
            std::string out;
            PutLe32(out, 1);
            PutLe32(out, static_cast<uint32_t>(answer.size()));
            out += answer;
            WriteFull(fd, out.data(), out.size());
            return;
        }
        if (complete && handler_) reply = handler_(marker, text);
    }
    std::string out;
    PutLe32(out, reply);
    WriteFull(fd, out.data(), out.size());
}

namespace {

// A connection to the socket at path, or -1 when nothing accepts there.
int ConnectTo(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) return -1;
    ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return -1;
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? fd.release() : -1;
}

}  // namespace

bool ControlServerListening(const std::string& path) {
    ScopedFd fd(ConnectTo(path));
    return fd.get() >= 0;
}

pid_t ControlServerPid(const std::string& path) {
    ScopedFd fd(ConnectTo(path));
    if (fd.get() < 0) return 0;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    return cred.pid;
}

namespace {

// Connects and sends one frame; the descriptor is left for the reply.
ControlSendResult SendFrame(const std::string& path, uint32_t marker, std::string_view text,
                            int& out) {
    out = -1;
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        SetLastErrorFromErrno();
        return ControlSendResult::NoServer;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromSocketErrno();
        return ControlSendResult::Failed;
    }
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        SetLastErrorFromSocketErrno();
        ::close(fd);
        return (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR)
                   ? ControlSendResult::NoServer
                   : ControlSendResult::Failed;
    }
    const std::string frame = EncodeControlFrame(marker, text);
    if (!WriteFull(fd, frame.data(), frame.size())) {
        SetLastErrorFromSocketErrno();
        ::close(fd);
        return ControlSendResult::Failed;
    }
    out = fd;
    return ControlSendResult::Delivered;
}

}  // namespace

namespace {

// One 32-bit value of the reply, waiting as long as the server takes.
bool ReadLe32(int fd, uint32_t& value) {
    char buf[4];
    if (!ReadFull(fd, buf, sizeof buf, -1, -1)) {
        SetLastErrorFromSocketErrno();
        return false;
    }
    value = GetLe32(buf);
    return true;
}

}  // namespace

ControlSendResult SendControlFrame(const std::string& path, uint32_t marker, std::string_view text,
                                   uint32_t& reply) {
    int raw = -1;
    const ControlSendResult sent = SendFrame(path, marker, text, raw);
    if (sent != ControlSendResult::Delivered) return sent;
    ScopedFd fd(raw);
    return ReadLe32(fd.get(), reply) ? ControlSendResult::Delivered : ControlSendResult::Failed;
}

ControlSendResult QueryControlServer(const std::string& path, uint32_t marker,
                                     std::string_view text, std::string& answer) {
    answer.clear();
    int raw = -1;
    const ControlSendResult sent = SendFrame(path, marker, text, raw);
    if (sent != ControlSendResult::Delivered) return sent;
    ScopedFd fd(raw);
    uint32_t reply = 0;
    uint32_t length = 0;
    if (!ReadLe32(fd.get(), reply)) return ControlSendResult::Failed;
    if (reply == 0) return ControlSendResult::Delivered;
    if (!ReadLe32(fd.get(), length)) return ControlSendResult::Failed;
    if (length > kControlAnswerMaxLength) {
        SetLastError(kErrorInsufficientBuffer);
        return ControlSendResult::Failed;
    }
    answer.resize(length);
    if (length > 0 && !ReadFull(fd.get(), answer.data(), length, -1, -1)) {
        SetLastErrorFromSocketErrno();
        answer.clear();
        return ControlSendResult::Failed;
    }
    return ControlSendResult::Delivered;
}

ControlSendResult SendControlCommand(const std::string& path, std::string_view text,
                                     uint32_t& reply) {
    return SendControlFrame(path, kControlFrameMarker, text, reply);
}

}  // namespace qelta
