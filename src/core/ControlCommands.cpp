// ControlCommands - word table, parser and runner.
#include "core/ControlCommands.h"

#include <string>

namespace qelta {

namespace {

using ActFn = void (*)(ControlActions&, int connection);

// One row per spelling. `act` does the work; `connection` is -1 for words that name no connection,
// and `action` marks words that make a line answer kControlReplyDone.
struct WordEntry {
    const char* name;
    ControlWord word;
    int connection;
    bool action;
    bool prefix;   // the name is followed by an argument ("REG:Test")
    ActFn act;
};

void DoShutdown(ControlActions& a, int) { a.Shutdown(); }
void DoOptions(ControlActions& a, int) { a.OpenProperties(); }
void DoStatus(ControlActions& a, int) { a.OpenStatus(); }
void DoAllPrimary(ControlActions& a, int) { a.ConnectAllPrimary(); }
void DoAll(ControlActions& a, int) { a.ConnectAll(); }
void DoConnect(ControlActions& a, int c) { a.Connect(c); }
void DoNothing(ControlActions&, int) {}
void DoShowIcon(ControlActions& a, int) { a.ShowIcon(true); }
void DoHideIcon(ControlActions& a, int) { a.ShowIcon(false); }
void DoTestIn(ControlActions& a, int) { a.TestIncoming(); }
void DoReload(ControlActions& a, int) { a.Reload(); }

// Names are upper case because Recognise raises the typed word before comparing. Non-prefix names
// must match in full, so ALL and ALLPRIMARY don't depend on their order here. Connect has eleven
// rows and numbers from 0: CONN3 carries index 2, CONN10 index 9. Rows sharing a word must share
// `act`, because EntryFor finds the first of them.
constexpr WordEntry kWords[] = {
    {"SHUTDOWN", ControlWord::Shutdown, -1, true, false, DoShutdown},
    {"OPTIONS", ControlWord::Options, -1, false, false, DoOptions},
    {"STATUS", ControlWord::Status, -1, false, false, DoStatus},
    {"ALLPRIMARY", ControlWord::AllPrimary, -1, true, false, DoAllPrimary},
    {"ALL", ControlWord::All, -1, true, false, DoAll},
    {"PRIMARY", ControlWord::Connect, 0, true, false, DoConnect},
    {"CONN1", ControlWord::Connect, 0, true, false, DoConnect},
    {"CONN2", ControlWord::Connect, 1, true, false, DoConnect},
    {"CONN3", ControlWord::Connect, 2, true, false, DoConnect},
    {"CONN4", ControlWord::Connect, 3, true, false, DoConnect},
    {"CONN5", ControlWord::Connect, 4, true, false, DoConnect},
    {"CONN6", ControlWord::Connect, 5, true, false, DoConnect},
    {"CONN7", ControlWord::Connect, 6, true, false, DoConnect},
    {"CONN8", ControlWord::Connect, 7, true, false, DoConnect},
    {"CONN9", ControlWord::Connect, 8, true, false, DoConnect},
    {"CONN10", ControlWord::Connect, 9, true, false, DoConnect},
    {"QUIET", ControlWord::Quiet, -1, false, false, DoNothing},
    {"REG:", ControlWord::Reg, -1, false, true, DoNothing},
    {"SHOWICON", ControlWord::ShowIcon, -1, false, false, DoShowIcon},
    {"HIDEICON", ControlWord::HideIcon, -1, false, false, DoHideIcon},
    {"TESTIN", ControlWord::TestIn, -1, false, false, DoTestIn},
    {"RELOAD", ControlWord::Reload, -1, true, false, DoReload},
};

// Searches by word, not by spelling, so for Connect it returns the PRIMARY row whichever CONN name
// was typed. Take nothing but `act` from the result; the connection index and action flag must
// come from the token.
const WordEntry& EntryFor(ControlWord w) {
    for (const auto& e : kWords) {
        if (e.word == w) return e;
    }
    static constexpr WordEntry kNone{"", ControlWord::Quiet, -1, false, false, DoNothing};
    return kNone;  // every word has an entry; this only keeps a slip harmless
}

// Changes ASCII letters and nothing else, whatever the locale; other bytes pass through.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Strips one switch character and looks the rest up: "-conn3" becomes CONN3 and yields {Connect,
// 2, true}. A lone "/" leaves an empty word, which matches no row. `out` is written on success
// alone. The argument of a prefix word is checked for presence but not kept in the token.
bool Recognise(std::string_view switchWord, ControlToken& out) {
    if (switchWord.empty() || (switchWord[0] != '/' && switchWord[0] != '-')) return false;
    const std::string word = Upper(switchWord.substr(1));
    for (const auto& e : kWords) {
        const std::string_view name = e.name;
        // A prefix word needs its argument: a bare "REG:" names no profile.
        const bool match = e.prefix ? (word.size() > name.size() && word.starts_with(name))
                                    : word == name;
        if (match) {
            out = ControlToken{e.word, e.connection, e.action};
            return true;
        }
    }
    return false;
}

}  // namespace

// Stops at the first bad word and never looks at what follows: "/ALL x /STATUS" gives the word All
// with `bad` set. An empty line gives no words and isn't bad. Only a space separates, so a tab
// becomes part of a word and makes it bad.
ParsedControlLine ParseControlLine(std::string_view line) {
    ParsedControlLine out;
    size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        ControlToken token{ControlWord::Quiet};
        if (!Recognise(line.substr(pos, end - pos), token)) {
            out.bad = true;
            break;
        }
        out.words.push_back(token);
        // `end` is on the separating space or at the end of the line; the next turn skips the
        // space.
        pos = end;
    }
    return out;
}

// Lists the words that need no server, so a newly added ControlWord counts as needing one until it
// is put here. `bad` is ignored: words before a bad one still decide, and a line with no
// recognised words gives false.
bool NeedsRunningServer(std::string_view line) {
    for (const ControlToken& t : ParseControlLine(line).words) {
        switch (t.word) {
            case ControlWord::Quiet:
            case ControlWord::Reg:
            case ControlWord::ShowIcon:
            case ControlWord::HideIcon:
                break;
            default:
                return true;
        }
    }
    return false;
}

// STATUS behind a bad word is not seen, since parsing ended there.
bool AsksForStatus(std::string_view line) {
    for (const ControlToken& t : ParseControlLine(line).words) {
        if (t.word == ControlWord::Status) return true;
    }
    return false;
}

uint32_t RunControlLine(std::string_view line, ControlActions& actions) {
    const ParsedControlLine parsed = ParseControlLine(line);
    bool acted = false;
    bool quiet = false;
    for (const ControlToken& t : parsed.words) {
        // Checked when the word's turn comes, not beforehand, so earlier words have already run.
        // Returning here also drops the rest of the line.
        if (t.word == ControlWord::Connect && !actions.ConnectionInUse(t.connection)) {
            return kControlReplyError;
        }
        EntryFor(t.word).act(actions, t.connection);
        acted = acted || t.action;
        quiet = quiet || t.word == ControlWord::Quiet;
    }
    // Tested after the loop so that good words ahead of the bad one take effect: "/CONN2 /FOO"
    // connects index 1, if in use, and then answers error.
    if (parsed.bad) return kControlReplyError;
    // QUIET works from any position: "/ALL" answers 1, "/ALL /QUIET" answers 0. It doesn't hide an
    // error reply.
    return (acted && !quiet) ? kControlReplyDone : kControlReplyNone;
}

}  // namespace qelta
