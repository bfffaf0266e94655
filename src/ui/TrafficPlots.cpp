// TrafficPlots - hourly and daily message counts from the summary logs.
#include "ui/TrafficPlots.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"
#include "store/UserList.h"

namespace qelta {

const char* const kTrafficSeriesNames[kTrafficSeries] = {"lan", "collected", "sent", "delivered"};

namespace {

constexpr size_t kKeptLogsRead = kTrafficDays + 2;
constexpr uint32_t kMailboxCacheMs = 15000;

using HourCounts = std::map<int64_t, std::array<uint32_t, kTrafficSeries>>;

int SeriesOfType(int type) {
    switch (type) {
        case 1: case 3: return 0;
        case 6: return 1;
        case 7: return 2;
        case 0: case 2: case 4: return 3;
        default: return -1;
    }
}

// Digits at s[pos..pos+n); -1 unless all are digits.
int Digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

struct FileCounts {
    int64_t mtimeNs = -1;
    uint64_t size = 0;
    HourCounts counts;
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, FileCounts> files;
    uint32_t mailboxTick = 0;
    bool mailboxesValid = false;
    std::vector<TrafficData::Mailbox> mailboxes;
};

Cache& TheCache() {
    static Cache c;
    return c;
}

void CountFile(const std::string& path, FileCounts& fc) {
    fc.counts.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        SummaryEvent e;
        if (ParseSummaryEvent(rest.substr(0, nl), e) && e.series >= 0) ++fc.counts[e.hour][size_t(e.series)];
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

std::string TwoDigits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

}  // namespace

int64_t CalendarHour(int year, int month, int day, int hour) {
    // Days from civil (proleptic Gregorian), 1970-01-01 = 0.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 719468;
    return days * 24 + hour;
}

bool ParseSummaryEvent(std::string_view line, SummaryEvent& out) {
    // "dd/mm/yyyy hh:mm:ss.mmm - tt size name"
    const int day = Digits(line, 0, 2), month = Digits(line, 3, 2), year = Digits(line, 6, 4);
    const int hour = Digits(line, 11, 2);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 || hour < 0 || hour > 23) return false;
    if (line[2] != '/' || line[5] != '/' || line[10] != ' ' || line.size() < 27 || line.substr(23, 3) != " - ") {
        return false;
    }
    size_t p = 26;
    while (p < line.size() && line[p] == ' ') ++p;
    int type = 0;
    size_t digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 3) {
        type = type * 10 + (line[p] - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || p >= line.size() || line[p] != ' ') return false;
    out.hour = CalendarHour(year, month, day, hour);
    out.series = SeriesOfType(type);
    return true;
}

TrafficData CurrentTraffic() {
    TrafficData d;
    auto settings = GetSettings();
    const std::string base = settings->BasePath;
    std::vector<std::string> paths;
    for (const char* name : {"SUMMARY.LOG", "SUMMARY.OLD"}) {
        std::string found = FindFileNoCase(base, name);
        if (!found.empty()) paths.push_back(JoinPath(base, found));
    }
    const std::string kept = JoinPath(base, "Summaries");
    std::vector<DirEntry> logs = ListFiles(kept, "*.LOG");
    for (size_t i = logs.size() > kKeptLogsRead ? logs.size() - kKeptLogsRead : 0; i < logs.size(); ++i) {
        if (!logs[i].isDir) paths.push_back(JoinPath(kept, logs[i].name));
    }

    const LocalTime now = GetClock().Local();
    const int64_t nowHour = CalendarHour(now.year, now.month, now.day, now.hour);
    const int64_t firstHour = nowHour - int64_t(kTrafficHours) + 1;
    const int64_t today = nowHour / 24;
    const int64_t firstDay = today - int64_t(kTrafficDays) + 1;
    for (auto& s : d.perHour) s.assign(kTrafficHours, 0);
    for (auto& s : d.perDay) s.assign(kTrafficDays, 0);

    Cache& c = TheCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::map<std::string, FileCounts> keep;
    for (const std::string& path : paths) {
        FileCounts fc;
        auto it = c.files.find(path);
        if (it != c.files.end()) fc = std::move(it->second);
        std::vector<DirEntry> self = ListFiles(DirName(path), path.substr(path.rfind('/') + 1));
        int64_t mtime = self.empty() ? -1 : self.front().mtimeNs;
        uint64_t size = self.empty() ? 0 : self.front().size;
        if (mtime != fc.mtimeNs || size != fc.size) {
            CountFile(path, fc);
            fc.mtimeNs = mtime;
            fc.size = size;
        }
        for (const auto& [hour, counts] : fc.counts) {
            for (size_t k = 0; k < kTrafficSeries; ++k) {
                if (hour >= firstHour && hour <= nowHour) d.perHour[k][size_t(hour - firstHour)] += counts[k];
                const int64_t day = hour / 24;
                if (day >= firstDay && day <= today) d.perDay[k][size_t(day - firstDay)] += counts[k];
            }
        }
        keep[path] = std::move(fc);
    }
    c.files = std::move(keep);

    for (int64_t h = firstHour; h <= nowHour; ++h) {
        LocalTime t = GetClock().ToLocal(GetClock().NowMs() - (nowHour - h) * 3600000);
        d.hourLabels.push_back(TwoDigits(t.day) + "/" + TwoDigits(t.month) + " " + TwoDigits(t.hour) + ":00");
    }
    for (int64_t day = firstDay; day <= today; ++day) {
        LocalTime t = GetClock().ToLocal(GetClock().NowMs() - (today - day) * 86400000);
        d.dayLabels.push_back(TwoDigits(t.day) + "/" + TwoDigits(t.month) + "/" + std::to_string(t.year));
    }

    const uint32_t tick = GetClock().TickCount();
    if (!c.mailboxesValid || tick - c.mailboxTick > kMailboxCacheMs) {
        c.mailboxes.clear();
        auto users = GetUsers();
        for (const UserRecord& u : users->Records()) {
            TrafficData::Mailbox m{u.UserId, 0, 0};
            const std::string dir = ExistingMailboxPath(u);
            if (!dir.empty()) {
                for (const DirEntry& e : ListFiles(dir, kMessagePattern)) {
                    ++m.messages;
                    m.bytes += e.size;
                }
            }
            c.mailboxes.push_back(std::move(m));
        }
        c.mailboxTick = tick;
        c.mailboxesValid = true;
    }
    d.mailboxes = c.mailboxes;
    return d;
}

}  // namespace qelta
