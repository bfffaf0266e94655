// ControlCommands - the command language of the server's command line and
// control channel.
//
// A line is a run of switches separated by spaces ("/SHUTDOWN -status"),
// each "/" or "-" followed by a word compared without case. Parsing turns
// the line into words; running hands them, left to right, to a
// ControlActions implementation (the main window's, or a test's) and works
// out the reply.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qelta {

// Replies.
constexpr uint32_t kControlReplyNone = 0;     // nothing to report
constexpr uint32_t kControlReplyDone = 1;     // an action was taken
constexpr uint32_t kControlReplyError = 2;    // a bad word stopped the line

enum class ControlWord {
    Shutdown,
    Options,
    Status,
    AllPrimary,
    All,
    Connect,   // one connection: CONN1-CONN10, PRIMARY (= CONN1)
    Quiet,
    Reg,       // REG:<profile>, chosen at start-up; ignored here
    ShowIcon,
    HideIcon,
    TestIn,
    Reload,    // read the settings again (also SIGHUP)
};

struct ControlToken {
    ControlWord word;
    int connection = -1;   // 0-9 for Connect
    bool action = false;   // counts towards reply 1
};

struct ParsedControlLine {
    std::vector<ControlToken> words;   // the words before the first bad one
    bool bad = false;                  // a bad word ended the line
};

// Splits at spaces (a run of spaces is one separator) and recognises words.
ParsedControlLine ParseControlLine(std::string_view line);

// What the words do.
class ControlActions {
public:
    virtual ~ControlActions() = default;
    virtual void Shutdown() = 0;
    virtual void OpenProperties() = 0;
    virtual void OpenStatus() = 0;
    virtual void ConnectAllPrimary() = 0;
    virtual void ConnectAll() = 0;
    virtual bool ConnectionInUse(int index) = 0;
    virtual void Connect(int index) = 0;
    virtual void ShowIcon(bool show) = 0;
    virtual void TestIncoming() = 0;
    virtual void Reload() = 0;
};

// True when the line asks something of a running server (a connection,
// the status, a reload, the shutdown...): with no server running, such a
// line is answered "no server" instead of starting one to obey it.
bool NeedsRunningServer(std::string_view line);
// True when the line holds the STATUS word.
bool AsksForStatus(std::string_view line);

// Parses and runs the line; words before a bad word have taken effect when
// the reply is kControlReplyError. A connect word for a connection not in
// use is a bad word.
uint32_t RunControlLine(std::string_view line, ControlActions& actions);

}  // namespace qelta
