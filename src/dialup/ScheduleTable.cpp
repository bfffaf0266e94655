// ScheduleTable - simple schedule compilation and the SCHEDULE.DAT format.
#include "dialup/ScheduleTable.h"

#include <algorithm>
#include <cstdio>

#include "core/NoCase.h"
#include "core/Settings.h"

namespace qelta {
namespace {

// A longer line is cut to this length and still parsed, not rejected.
constexpr size_t kMaxLineLength = 999;
constexpr char kSelectorChars[] = "0123456789#*";
constexpr const char* kDayNames[kScheduleDays] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi over leading blanks, an optional sign and digits; saturates instead of
// overflowing so a long digit run is simply out of range.
long LeadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long v = 0;
    // Capping at each digit keeps v * 10 within a 32-bit long: at most 1000000 * 10 + 9. With no
    // digits the result is 0.
    for (; i < s.size() && IsDigit(s[i]); ++i) v = std::min<long>(v * 10 + (s[i] - '0'), 1000000);
    return negative ? -v : v;
}

// Splits at colons and blanks, with runs of them counting as one: "Out(3): 08:30" gives "Out(3)",
// "08" and "30". No token is empty, which lets LineBits read the first character unchecked. The
// views point into line and must not outlive it.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ':' || line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ':' && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The bits a data line sets, 0 when the line is to be ignored.
uint16_t LineBits(const std::vector<std::string_view>& tokens, int& minuteOfDay) {
    // For example "#12Out(3): 08:30" sets 0x0004 for "#", 0x0010 and 0x0020 for connections 1 and
    // 2, 0x0002 for Out and 3 << 13 = 0x6000, together 0x6036, at minute 8 * 60 + 30 = 510. Tokens
    // after the third are ignored.
    if (tokens.size() < 3) return 0;
    std::string_view first = tokens[0];
    uint32_t bits = 0;
    size_t i = 0;
    for (; i < first.size() && std::string_view(kSelectorChars).find(first[i]) != std::string_view::npos; ++i) {
        if (IsDigit(first[i])) bits |= ConnectionBit(first[i] - '0');
        else if (first[i] == '#') bits |= kEntryPrimary;
        else bits |= kEntryAllConnections;
    }
    // A line without selectors, such as "In: 08:00", means the primary connections.
    if (i == 0) bits = kEntryPrimary;
    const std::string_view kind = first.substr(i);
    // "in" must be the whole word, while "out" may be followed by a threshold. Case does not
    // matter for either.
    if (kind.size() == 2 && StartsWithNoCase(kind, "in")) {
        bits |= kEntryIn;
    } else if (StartsWithNoCase(kind, "out")) {
        bits |= kEntryOut;
        if (kind.size() > 3 && kind[3] == '(') {
            // Only three bits lie above kThresholdShift, so the value is clamped to 0-7: "Out(9)"
            // is stored as 7. The closing bracket ends the number and is not required.
            const long t = std::clamp<long>(LeadingNumber(kind.substr(4)), 0, 7);
            bits |= static_cast<uint32_t>(t) << kThresholdShift;
        }
    } else {
        return 0;
    }
    // Asking for a digit first rules out a sign, which LeadingNumber would accept.
    if (!IsDigit(tokens[1][0]) || !IsDigit(tokens[2][0])) return 0;
    const long minute = LeadingNumber(tokens[1]) * 60 + LeadingNumber(tokens[2]);
    // Keeps the column inside the row: 23:59 gives 1439 and passes, 24:00 gives 1440 and is
    // dropped.
    if (minute < 0 || minute >= kMinutesPerDay) return 0;
    minuteOfDay = static_cast<int>(minute);
    // In or Out is set by now, so an accepted line is never 0 and cannot be taken for an ignored
    // one.
    return static_cast<uint16_t>(bits);
}

}  // namespace

bool ScheduleTable::Empty() const {
    for (const auto& row : entries)
        for (uint16_t e : row)
            if (e != 0) return false;
    return true;
}

void CompileSimpleSchedule(const ServerSettings& s, ScheduleTable& table) {
    // A stored 0 would never advance; the schedule page allows 1-9999.
    const int64_t outStep = std::max<uint32_t>(s.CheckOutgoing, 1);
    const int64_t inStep = std::max<uint32_t>(s.CheckIncoming, 1);
    // Hours become minutes, and a stop at 24 is capped to 1439, the last minute of the row.
    const int64_t stop = std::min<int64_t>(int64_t{s.StopTime} * 60, kMinutesPerDay - 1);
    const int64_t start = int64_t{s.StartTime} * 60;
    // A stop before the start runs on past midnight: 22 to 6 gives start 1320, stop 360 and end
    // 1800. The remainder then keeps the column in range, so t = 1500 marks column 60.
    const int64_t end = start <= stop ? stop : stop + kMinutesPerDay;
    for (int d = 0; d < kScheduleDays; ++d) {
        if (s.Days[static_cast<size_t>(d)] == 0) continue;
        // Out goes in first and only into empty minutes, then In overwrites. From 8 to 10 with Out
        // each 30 and In each 60 minutes, 08:00, 09:00 and 10:00 become In, 08:30 and 09:30 stay
        // Out.
        for (int64_t t = start; t <= end; t += outStep) {
            uint16_t& e = table.At(d, static_cast<int>(t % kMinutesPerDay));
            if (e == 0) e = kEntryOut | kEntryPrimary;
        }
        for (int64_t t = start; t <= end; t += inStep)
            table.At(d, static_cast<int>(t % kMinutesPerDay)) = kEntryIn | kEntryPrimary;
    }
}

std::vector<int> ParseScheduleText(std::string_view text, ScheduleTable& table) {
    std::vector<int> errors;
    int day = -1;  // lines before the first valid "Day " line are void
    int lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines count too, so the reported numbers match those in a text editor.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineLength) line = line.substr(0, kMaxLineLength);
        if (line.empty() || line[0] == '\'') continue;
        if (StartsWithNoCase(line, "day ")) {
            // Text after the number is ignored, which lets the "Day 1 (Monday)" headings of
            // ScheduleText be read back.
            const long n = LeadingNumber(line.substr(4));
            if (n < 0 || n >= kScheduleDays) {
                // Only a day number out of range is reported as an error. The lines below it are
                // dropped until the next valid day, or they would land on the day before.
                errors.push_back(lineNumber);
                day = -1;
            } else {
                day = static_cast<int>(n);
            }
            continue;
        }
        if (day < 0) continue;
        int minute = 0;
        const uint16_t bits = LineBits(Tokens(line), minute);
        // Replaces the entry and does not merge, so the last line for a minute wins. Ignored lines
        // leave the table as it was.
        if (bits != 0) table.At(day, minute) = bits;
    }
    return errors;
}

std::string ScheduleText(const ScheduleTable& table) {
    std::string out;
    char buf[160];
    for (int d = 0; d < kScheduleDays; ++d) {
        std::snprintf(buf, sizeof buf, "\r\nDay %d (%.100s)\r\n", d, kDayNames[d]);
        out += buf;
        for (int m = 0; m < kMinutesPerDay; ++m) {
            const uint16_t e = table.At(d, m);
            // An entry with neither In nor Out has no form in the file and is left out.
            if ((e & (kEntryIn | kEntryOut)) == 0) continue;
            if (e & kEntryPrimary) out += '#';
            // "*" stands for all ten connection bits together; with one missing, the others are
            // written as digits.
            if ((e & kEntryAllConnections) == kEntryAllConnections) {
                out += '*';
            } else {
                for (int n = 0; n < 10; ++n)
                    if (e & ConnectionBit(n)) out += static_cast<char>('0' + n);
            }
            const int h = m / 60, mi = m % 60;
            // In is tested first and written without a threshold, which only has a meaning for
            // Out.
            if (e & kEntryIn) {
                std::snprintf(buf, sizeof buf, "In:  %02d:%02d\r\n", h, mi);
            } else if (EntryThreshold(e) != 0) {
                // Entry 0x6036 at minute 510 comes out as "#12Out(3): 08:30".
                std::snprintf(buf, sizeof buf, "Out(%d): %02d:%02d\r\n", static_cast<int>(EntryThreshold(e)), h, mi);
            } else {
                std::snprintf(buf, sizeof buf, "Out: %02d:%02d\r\n", h, mi);
            }
            out += buf;
        }
    }
    return out;
}

}  // namespace qelta
