// SimpleResponder - the text of a simple autoresponder: sections chosen by
// the subject, directives and substitutions.
//
// A value substituted into a line never holds a line break, and each is cut
// to 255 characters, so nothing the sender controls can add lines to the
// reply or fields to its header.
#include <ctime>

#include "housekeeping/Autoresponder.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/TextHelpers.h"
#include "core/Log.h"
#include "platform/Clock.h"

namespace qelta {

using namespace hk;
namespace hkt = hk_text;

namespace {

constexpr size_t kValueMax = 255;
// Limits the text of a <Subject:> directive. The incoming subject is cut by kValueMax instead,
// when it is substituted.
constexpr size_t kSubjectMax = 255;

std::string TimeText(const char* format) { return FormatLocalTime(GetClock().Local(), format); }

// Looks a name up by exact, case-sensitive comparison. known separates a recognised name whose
// value is empty from an unknown name, which SubstituteLine writes back as it stood.
std::string Value(std::string_view name, const ResponderInput& in, const SimpleResponse& r,
                  const std::string& section, bool& known) {
    known = true;
    if (name == "Date") return TimeText("%x");
    if (name == "Time") return TimeText("%X");
    // Both prefixes are five characters long and the rest is the time format, so {Date:%H} and
    // {Time:%H} give the same text. substr shortens itself for names under five characters.
    if (name.substr(0, 5) == "Date:" || name.substr(0, 5) == "Time:")
        return TimeText(std::string(name.substr(5)).c_str());
    if (name == "Originator") return in.originator;
    if (name == "OrigSubject") return in.subject;
    if (name == "Subject") return r.subject;
    if (name == "Section") return section;
    known = false;
    return std::string();
}

}  // namespace

// Goes through the line once, from left to right. Inserted values are not scanned again, so a
// {Date} inside the sender's subject stays plain text.
std::string SubstituteLine(std::string_view line, const ResponderInput& in,
                           const SimpleResponse& response, const std::string& section) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash makes the next character literal: \{Date} comes out as {Date}. A backslash
        // at the end of the line has nothing to protect and is kept.
        if (c == '\\' && i + 1 < line.size()) {
            out.push_back(line[++i]);
            continue;
        }
        if (c == '{') {
            const size_t close = line.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = line.substr(i + 1, close - i - 1);
                bool known = false;
                std::string value = Value(name, in, response, section, known);
                // An unknown name goes back in its braces, cut to 200 characters; with the braces
                // that is at most 202, below kValueMax.
                if (!known) value = Format("{%.200s}", std::string(name).c_str());
                out += OneLine(value.substr(0, std::min(value.size(), kValueMax)));
                // Continues after the closing brace, since the loop adds one. A brace that is
                // never closed is copied as an ordinary character.
                i = close;
                continue;
            }
        }
        out.push_back(c);
    }
    return OneLine(out);
}

// Works through the file in order, and the order counts: lines before the first section header are
// treated as default text, and default text is left out only after a named section has supplied a
// line. A [Default] section placed above the matching one therefore still goes into the reply.
void BuildSimpleResponse(const std::vector<std::string>& fileLines, const ResponderInput& in,
                         SimpleResponse& out) {
    std::string section;
    bool named = false;       // the current section is a [Section:...]
    bool matched = false;
    for (const std::string& raw : fileLines) {
        std::string_view line = raw;
        if (!line.empty() && line.front() == '[' && line.find(']') != std::string_view::npos) {
            // Drops the bracket and whatever follows it. A header of an unknown kind is skipped
            // and leaves the current section in force.
            line = line.substr(0, line.find(']'));
            if (StartsText(line, "[Section:")) {
                section = std::string(TrimLeft(line.substr(9)));
                named = true;
                LogPrintf(3, hkt::kFoundSection, section.c_str());
            } else if (StartsText(line, "[Default")) {
                section.clear();
                named = false;
            } else if (StartsText(line, "[All")) {
                section = "All";
                named = false;
            }
            continue;
        }
        // The test of named keeps [Section:All] apart from [All]: the former is still checked
        // against the subject.
        const bool all = !named && section == "All";
        // The check uses the incoming subject, so a <Subject:> directive has no influence on which
        // sections are chosen.
        const bool counts = all || (named && HasText(in.subject, section)) ||
                            (!named && section.empty() && !matched);
        if (!counts) continue;
        // Directives obey the same section choice as text. Unknown ones are dropped, and text
        // after the > is ignored; a line with < but no > is ordinary text.
        if (!line.empty() && line.front() == '<' && line.find('>') != std::string_view::npos) {
            const std::string_view d = line.substr(0, line.find('>'));
            if (StartsText(d, "<From:")) {
                out.sender = OneLine(TrimLeft(d.substr(6)));
            } else if (StartsText(d, "<Subject:")) {
                const std::string_view s = TrimLeft(d.substr(9));
                out.subject = OneLine(s.substr(0, std::min(s.size(), kSubjectMax)));
            } else if (StartsText(d, "<NoKeep")) {
                out.keep = false;
            } else if (StartsText(d, "<Keep")) {
                out.keep = true;
            } else if (StartsText(d, "<AppendMsg")) {
                out.appendMessage = true;
            } else if (StartsText(d, "<Include:")) {
                const std::string path(Trim(d.substr(9)));
                std::vector<std::string> included;
                // A reader that is not set and one that fails both put the kIncludeMissing line in
                // the reply. Included lines are added without substitution, and directives in them
                // are not carried out.
                if (in.readInclude && in.readInclude(path, included)) {
                    LogPrintf(3, hkt::kIncluding, path.c_str());
                    for (const std::string& l : included) out.lines.push_back(OneLine(l));
                } else {
                    out.lines.push_back(hkt::kIncludeMissing);
                }
            } else if (StartsText(d, "<OnlyOnce")) {
                // Ends the build at once but leaves in out what was gathered so far, so the caller
                // must look at stopped. Without an answeredBefore function the directive does
                // nothing.
                if (in.answeredBefore && in.answeredBefore()) {
                    out.stopped = true;
                    return;
                }
            }
            continue;
        }
        // Set by a text line only: a named section that holds nothing but directives does not
        // switch off the default text.
        if (named) matched = true;
        // out is passed as it stands now, so {Subject} shows the last <Subject:> directive applied
        // above this line.
        out.lines.push_back(SubstituteLine(line, in, out, section));
    }
}

}  // namespace qelta
