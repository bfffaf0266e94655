// ControlChannelTest - frames, the serving side's checks and the sending side.
#include "platform/ControlChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ErrorCode.h"
#include "unit/platform/TempDir.h"

namespace qelta {
namespace {

using test::TempDir;

// Tests the control channel on three levels: frames as plain byte strings, the rule on which user
// may call, and a ControlServer on a Unix socket in a temporary directory. A frame is an 8-byte
// header, marker then length with the lowest byte first, followed by the text. The server answers
// a delivered frame with the handler's 4-byte return value and an overlong one with 0. The
// fixture's handler counts its calls, so tests can tell refused frames from delivered ones.
// Malformed frames go through the fixture's Raw, ordinary ones through the library's sending
// functions.
std::string Header(uint32_t marker, uint32_t length) {
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order whatever the host uses: 0x6577 is stored as 77 65 00 00.
        h[static_cast<size_t>(i)] = static_cast<char>((marker >> (8 * i)) & 0xFF);
        h[static_cast<size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return h;
}

TEST(ControlFrame, DecodeBoundsTheTextByTheLength) {
    struct Case {
        std::string bytes;
        FrameStatus status;
        std::string text;
        size_t consumed;
    };
    const std::string max(4096, 'x');
    // The consumed count is the header plus the whole declared length, even where a NUL ends the
    // text early: length 6 gives 8 + 6 = 14 although the text is only "ab". The limit lies between
    // 4096, which is accepted, and 4097. The last row has no text at all, so the header alone must
    // be enough to refuse it.
    const Case cases[] = {
        {"", FrameStatus::Incomplete, "", 0},
        {Header(0x6577, 4).substr(0, 7), FrameStatus::Incomplete, "", 0},
        {Header(0x6577, 4) + "abc", FrameStatus::Incomplete, "", 0},
        {Header(0x6577, 4) + "abc" + std::string(1, '\0'), FrameStatus::Complete, "abc", 12},
        // No NUL: the length alone ends the text; bytes after the frame are not read.
        {Header(0x6577, 3) + "abcdef", FrameStatus::Complete, "abc", 11},
        {Header(0x6577, 6) + std::string("ab\0cd\0", 6), FrameStatus::Complete, "ab", 14},
        {Header(0x6577, 0), FrameStatus::Complete, "", 8},
        {Header(0x6577, 4096) + max, FrameStatus::Complete, max, 4104},
        {Header(0x6577, 4097) + max + "x", FrameStatus::TooLong, "", 0},
        {Header(0x6577, 0xFFFFFFFF), FrameStatus::TooLong, "", 0},
    };
    for (const Case& c : cases) {
        uint32_t marker = 0;
        std::string text;
        size_t consumed = 0;
        EXPECT_EQ(DecodeControlFrame(c.bytes, marker, text, consumed), c.status) << c.bytes.size();
        // The outputs are compared only for complete frames; the test asks nothing of them
        // otherwise.
        if (c.status == FrameStatus::Complete) {
            EXPECT_EQ(marker, 0x6577u);
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

TEST(ControlFrame, EncodeRoundTripsAndStaysWithinTheLimit) {
    for (const std::string& text : {std::string(), std::string("/SHUTDOWN /QUIET"),
                                    std::string(5000, 'y')}) {
        const std::string frame = EncodeControlFrame(kControlFrameMarker, text);
        EXPECT_LE(frame.size(), kControlFrameHeaderSize + kControlFrameMaxLength);
        uint32_t marker = 0;
        std::string decoded;
        size_t consumed = 0;
        ASSERT_EQ(DecodeControlFrame(frame, marker, decoded, consumed), FrameStatus::Complete);
        // A text may fill one byte less than the frame limit. The 5000 characters come back cut to
        // that size, while substr leaves the two shorter texts whole.
        EXPECT_EQ(decoded, text.substr(0, kControlFrameMaxLength - 1));
        EXPECT_EQ(consumed, frame.size());
    }
}

TEST(ControlFrame, OnlyTheSameUserOrRootMayCall) {
    // The caller's user id comes first and the server's second. Root may call a server of user
    // 1000, but user 1000 may not call root's.
    EXPECT_TRUE(ControlPeerAllowed(1000, 1000));
    EXPECT_TRUE(ControlPeerAllowed(0, 1000));
    EXPECT_TRUE(ControlPeerAllowed(0, 0));
    EXPECT_FALSE(ControlPeerAllowed(1001, 1000));
    EXPECT_FALSE(ControlPeerAllowed(1000, 0));
}

// Gives each test a server object that does not listen until StartServer is called, so a test can
// first put something else at the socket path.
class ControlServerTest : public ::testing::Test {
protected:
    void StartServer() {
        ASSERT_TRUE(server_.Listen(path_)) << GetLastError();
        ASSERT_TRUE(server_.Start([this](uint32_t marker, const std::string& text) {
            calls_++;
            last_ = text;
            // The reply shows what the handler received: "/SHUTDOWN" with the usual marker gives
            // 9, its length, and a different marker gives 99.
            return marker == kControlFrameMarker ? static_cast<uint32_t>(text.size()) : 99u;
        }));
    }
    // Connects and writes raw bytes; returns the 4-byte reply or -1 when none.
    int64_t Raw(const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // Keeps a failed connection apart from -1, which means connected but closed without a
            // full reply.
            return -2;
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);   // the caller says nothing more
        unsigned char reply[4];
        size_t got = 0;
        // A stream socket may deliver the reply in pieces, so this collects until four bytes are
        // there or the connection ends or fails.
        while (got < 4) {
            const ssize_t n = ::recv(fd, reply + got, 4 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got < 4) return -1;
        // The top byte is widened before its shift. In a plain int a value of 128 or more would
        // reach the sign bit, and the reply could be mistaken for one of the negative results.
        return reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<int64_t>(reply[3]) << 24;
    }

    // Must stay declared before path_, which is built from it. This order also makes the directory
    // outlive the server.
    TempDir dir_;
    std::string path_ = dir_.File("qelta-test.ctl");
    ControlServer server_;
    // Atomic because the handler runs on the serving side while the test goes on. The plain string
    // below is read only after a call has been answered.
    std::atomic<int> calls_{0};
    std::string last_;
};

TEST_F(ControlServerTest, CommandIsDeliveredAndAnswered) {
    StartServer();
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Connecting on Linux needs write permission on the socket file, so this mode already keeps
    // out other ordinary users before the peer check.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint32_t reply = 0;
    ASSERT_EQ(SendControlCommand(path_, "/SHUTDOWN", reply), ControlSendResult::Delivered);
    EXPECT_EQ(reply, 9u);
    EXPECT_EQ(last_, "/SHUTDOWN");
    // The handler sees the marker; other markers are the window's business.
    ASSERT_EQ(SendControlFrame(path_, 0x1234, "/SHUTDOWN", reply), ControlSendResult::Delivered);
    EXPECT_EQ(reply, 99u);
    server_.Stop();
    EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the socket file goes with the server";
    EXPECT_EQ(SendControlCommand(path_, "/SHUTDOWN", reply), ControlSendResult::NoServer);
}

TEST_F(ControlServerTest, OverlongFrameIsRefusedUnreadAndTheChannelGoesOn) {
    StartServer();
    EXPECT_EQ(Raw(Header(kControlFrameMarker, 4097) + std::string(4097, 'a')), 0);
    // Only the header is sent here, so the refusal cannot depend on the announced text arriving.
    EXPECT_EQ(Raw(Header(kControlFrameMarker, 0x7FFFFFFF)), 0);
    EXPECT_EQ(calls_.load(), 0);
    // A caller that hangs up mid-frame is dropped without a call.
    EXPECT_EQ(Raw(Header(kControlFrameMarker, 10) + "abc"), -1);
    EXPECT_EQ(calls_.load(), 0);
    EXPECT_EQ(Raw(Header(kControlFrameMarker, 4) + std::string("/ALL", 4)), 4);
}

TEST_F(ControlServerTest, SilentCallerDoesNotHoldUpStop) {
    StartServer();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::usleep(50000);  // the server is now waiting for this caller's frame
    const auto start = std::chrono::steady_clock::now();
    server_.Stop();
    // Half the read timeout is the bound, because a Stop that merely sat out the silent caller's
    // read would take longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kControlReadTimeoutMs / 2));
    ::close(fd);
}

TEST_F(ControlServerTest, StaleSocketOfADeadServerCountsAsNoServerAndIsReplaced) {
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);   // the file stays, nobody listens
    }
    uint32_t reply = 0;
    // The socket file exists but a connect to it is refused. That must give the same result as a
    // missing file, which the first server test covers.
    EXPECT_EQ(SendControlCommand(path_, "/SHOWICON", reply), ControlSendResult::NoServer);
    EXPECT_EQ(ControlServerPid(path_), 0);
    // Listen has to clear the leftover file, since bind fails on a path that already exists.
    StartServer();
    EXPECT_EQ(SendControlCommand(path_, "/SHOWICON", reply), ControlSendResult::Delivered);
    // The listener tells whose it is, and is not called for asking.
    EXPECT_EQ(ControlServerPid(path_), ::getpid());
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ControlServerTest, ListenDoesNotDeleteAFileThatIsNotASocket) {
    dir_.Write("qelta-test.ctl", "keep me");
    EXPECT_FALSE(server_.Listen(path_));
    EXPECT_EQ(GetLastError(), kErrorFileExists);
    EXPECT_EQ(dir_.Read("qelta-test.ctl"), "keep me");
}

TEST_F(ControlServerTest, TooLongSocketPathIsAnError) {
    // sun_path holds 108 bytes on Linux, so a 120-character name cannot fit in any directory.
    EXPECT_FALSE(server_.Listen(dir_.Path() + "/" + std::string(120, 'n')));
}

TEST_F(ControlServerTest, CallerOfAnotherUserGetsNoReply) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    // Let the other user reach the socket; only the peer check stands in the way.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
    StartServer();
    // Has to follow StartServer, which creates the socket file with mode 0600.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit. If it returned from here, it would carry on with the
    // fixture's cleanup and the remaining tests as a second runner.
    if (child == 0) {
        // The group goes first, because setgid is no longer permitted once root is given up. Exit
        // code 3 marks a failed switch, 1 a wrong result.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        uint32_t reply = 0;
        const ControlSendResult r = SendControlCommand(path_, "/SHUTDOWN", reply);
        ::_exit(r == ControlSendResult::Failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The server and this counter live in the parent, so this confirms the refusal from the
    // serving side.
    EXPECT_EQ(calls_.load(), 0);
}

}  // namespace
}  // namespace qelta
