// TextHelpers - see TextHelpers.h.
#include "housekeeping/TextHelpers.h"

#include <cstdarg>
#include <cstdio>

#include "core/Settings.h"

namespace qelta::hk {

namespace {

// Small text operations that mostly work on views. Trimming narrows the view and copies nothing,
// so the result points into the caller's buffer and must not outlive it. The prefix test and the
// search both rest on SameText, which folds only A to Z; other bytes must match exactly.
// SplitLines and OneLine return strings of their own.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

size_t FindText(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return std::string_view::npos;
    // An empty part matches at offset 0, even in an empty text.
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (SameText(text.substr(i, part.size()), part)) return i;
    return std::string_view::npos;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // Needed for a last line without LF: npos + 1 wraps to 0, so remove_prefix would take
        // nothing and the loop would not end.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string OneLine(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8, would be negative
    // and turn into blanks. The length stays the same, so CR LF becomes two blanks.
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
    return out;
}

}  // namespace qelta::hk

namespace qelta::hk {

std::string ServerHostName() {
    auto s = GetSettings();
    return s->HostNameOverride.empty() ? LocalHostName() : s->HostNameOverride;
}

}  // namespace qelta::hk
