// SummaryLog - see SummaryLog.h.
#include "housekeeping/SummaryLog.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>

#include "core/ErrorText.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/LogLineBatch.h"
#include "core/Settings.h"
#include "housekeeping/Housekeeper.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/Router.h"
#include "store/MailboxMapping.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

using namespace hk;
namespace hkt = hk_text;

namespace {

// Guards the path, the date, and the appends and renames of the log. The mutex is not recursive,
// so a function must let go of it before calling another one here that takes it.
std::mutex& SummaryLock() {
    static std::mutex m;
    return m;
}

// dated stays false until a date is set; until then CheckSummaryDay does nothing.
struct State {
    std::string path;   // <base>/SUMMARY.LOG
    LocalTime date;
    bool dated = false;
};

State& Summary() {
    static State s;
    return s;
}

// The old log lies in the same directory as the log, so the rename between them stays within one
// directory.
std::string OldPath(const std::string& path) { return JoinPath(DirName(path), hkt::kSummaryOldName); }

// The user a delivery name stands for; "" when it is not a local user.
std::string ResolveUser(std::string_view name) {
    // Checked before any lookup, so a name that is not local is never matched against users or
    // mappings by its local part alone.
    if (!IsLocalAddress(name, true, -1, 0, kForwardingIgnored, false)) {
        LogPrintf(3, hkt::kIgnoreNonLocal, std::string(name).c_str());
        return std::string();
    }
    std::string domain;
    const std::string local = SplitAddress(name, domain);
    auto users = GetUsers();
    // A user's own name wins over a mapping. The stored UserId is returned, not the spelling in
    // the address, so one user is logged under one name.
    if (const UserRecord* u = users->FindUser(local)) return u->UserId;
    auto mappings = GetMappings();
    const UserRecord* mapped = nullptr;
    // The mapping has to be unique: with two records for the same address the name is ignored,
    // even if both lead to the same mailbox. A single record whose mailbox has no user is ignored
    // too.
    int matches = 0;
    for (const MailboxMapping& m : mappings->Records())
        if (SameText(m.Address, local)) {
            ++matches;
            mapped = users->FindUser(m.Mailbox);
        }
    if (matches == 1 && mapped) return mapped->UserId;
    LogPrintf(3, hkt::kIgnoreUnknown, std::string(name).c_str());
    return std::string();
}

void Add(UsagePair& p, uint64_t size) {
    ++p.count;
    p.bytes += size;
}

// Cuts the next word off the front of rest and returns it, or an empty view when nothing is left.
// With dashEnds a dash separates words just as a blank does, and leading dashes are skipped.
std::string_view Word(std::string_view& rest, bool dashEnds) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || (dashEnds && rest.front() == '-')))
        rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && !(dashEnds && rest[n] == '-')) ++n;
    const std::string_view w = rest.substr(0, n);
    rest.remove_prefix(n);
    return w;
}

// Accepts digits only, with no sign or blanks. Nineteen digits at most always fit in 64 bits, so
// the conversion cannot overflow; out is untouched when the result is false.
bool Decimal(std::string_view w, uint64_t& out) {
    if (w.empty() || w.size() > 19 || w.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    out = std::strtoull(std::string(w).c_str(), nullptr, 10);
    return true;
}

// The cast gives printf-style formats one fixed argument type, whatever type uint64_t stands for
// on the platform.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Moves the day's log into Summaries/ under the date it is made on; an
// existing file of that name is kept and a second name used.
void KeepDayLog(const std::string& old, const LocalTime& today) {
    const std::string dir = JoinPath(DirName(old), hkt::kSummariesDir);
    if (!MakeDirectories(dir, 0700)) return;
    const std::string marker = JoinPath(dir, kMailboxMarkerName);
    if (::access(marker.c_str(), F_OK) != 0) DurableWriteFile(marker, "");
    std::string target;
    // The first try uses the plain dated name, and later ones add n from 2 to 999. Only a name
    // already taken leads to another try; any other error ends the loop.
    for (int n = 1; n < 1000; ++n) {
        target = JoinPath(dir, n == 1 ? Format(hkt::kDayFile, today.year, today.month, today.day)
                                      : Format(hkt::kDayFileMore, today.year, today.month, today.day, n));
        // Taken anew for each attempt, so log writers can get in between.
        std::lock_guard<std::mutex> lock(SummaryLock());
        if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            FsyncDirectoryOf(target);
            return;
        }
        if (errno != EEXIST) break;
    }
    // Must come directly after the loop, while errno still belongs to the failed rename.
    SetLastErrorFromErrno();
    LogPrintf(-1, hkt::kKeepFailed, old.c_str(), target.c_str(), LastErrorText().c_str());
}

// Reads the renamed log rather than the live one, so new events can be written meanwhile. Lines
// that AddSummaryLine refuses are left out of the totals without stopping the summary. The date is
// the day the log covers, not the day of sending.
void SendSummary(const std::string& old, const LocalTime& date) {
    std::ifstream in(old, std::ios::binary);
    UsageTotals totals;
    if (!in) {
        SetLastErrorFromErrno();
        LogPrintf(-1, hkt::kOpenOldFailed, LastErrorText().c_str());
        return;
    }
    std::string line;
    while (std::getline(in, line)) AddSummaryLine(line, totals);
    auto settings = GetSettings();
    const bool html = settings->HTMLLogs != 0;
    const std::vector<std::string> body = SummaryBody(totals, html);
    Router router(settings->DefaultUser, hkt::kDaemonSender, true);
    ComposedMessage message;
    message.subject = FormatLocalTime(date, hkt::kSummarySubject);
    // The message holds only a pointer, so body must live until DeliverText returns.
    message.lines = &body;
    message.fileType = QueueFileType::Remote;
    if (html) message.boundary = hkt::kBoundary;
    router.DeliverText(message);
}

}  // namespace

namespace {

void WriteSummaryLines(std::string_view lines) {
    // Noted under the lock but reported after it is released, so that LogPrintf is not called with
    // SummaryLock held.
    bool noPath = false;
    {
        std::lock_guard<std::mutex> lock(SummaryLock());
        const std::string& path = Summary().path;
        static AppendFile* file = new AppendFile;  // outlives sessions at exit
        noPath = path.empty();
        if (!noPath) file->Append(path, lines, 0600);   // lines that cannot be written are lost
    }
    if (noPath) LogPrintf(-1, "%s", hkt::kNullPath);
}

}  // namespace

// Has to run before events are logged. An empty base directory clears the path, and each later
// write is then reported and dropped.
void SetSummaryLogPath(const std::string& baseDir) {
    std::lock_guard<std::mutex> lock(SummaryLock());
    Summary().path = baseDir.empty() ? std::string() : JoinPath(baseDir, hkt::kSummaryLogName);
}

// Types 0 to 5 are logged under the local user, and no line is written when there is none. Other
// types keep the name as given.
void LogUsage(int type, std::string_view name, uint64_t size) {
    std::string logged(name);
    if (type >= 0 && type <= 5) {
        logged = ResolveUser(name);
        if (logged.empty()) return;
    }
    const LocalTime t = GetClock().Local();
    // AddSummaryLine reads these fields back by position: date, time, type, size, name. A change
    // to the format must be made there as well.
    const std::string line = Format(hkt::kSummaryLine, t.day, t.month, t.year, t.hour, t.minute,
                                    t.second, t.millisecond, type, U(size), OneLine(logged).c_str());
    // Lines that the batch does not take are written at once; WriteSummaryLines is handed over so
    // the batch can write the ones it keeps.
    if (!LogLineBatch::Keep(WriteSummaryLines, line)) WriteSummaryLines(line);
}

void InitSummaryDate() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(SummaryLock());
        // Copied so that the file's date is looked up without holding the lock.
        path = Summary().path;
    }
    // Filled with the current time first, so there is a usable date if FileDateOnClock leaves it
    // unchanged.
    LocalTime date = GetClock().Local();
    FileDateOnClock(path, date);
    std::lock_guard<std::mutex> lock(SummaryLock());
    Summary().date = date;
    Summary().dated = true;
}

void SetSummaryDateForTesting(const LocalTime& date) {
    std::lock_guard<std::mutex> lock(SummaryLock());
    Summary().date = date;
    Summary().dated = true;
}

// Turns the log over when the date differs from the remembered one. The lock is taken in short
// pieces, because SendSummary and KeepDayLog do slow work and the latter takes the lock itself.
void CheckSummaryDay(const LocalTime& today) {
    std::string path;
    LocalTime date;
    {
        std::lock_guard<std::mutex> lock(SummaryLock());
        // Tests for a different date, not a later one, so a clock set back to another day also
        // starts a new log.
        if (!Summary().dated || SameDate(Summary().date, today)) return;
        path = Summary().path;
        date = Summary().date;
        // Set under the same lock as the test, so a second call for this day returns early. It
        // also holds after a failed rename: the log then goes on growing until the date next
        // changes.
        Summary().date = today;
    }
    if (path.empty()) return;
    const std::string old = OldPath(path);
    // Keeps the rename's error, since errno may change before it is examined; it is put back below
    // for SetLastErrorFromErrno.
    int error = 0;
    {
        // One rename: a crash leaves either the log or its .OLD, never neither.
        std::lock_guard<std::mutex> lock(SummaryLock());
        if (::rename(path.c_str(), old.c_str()) != 0) error = errno;
    }
    if (error == ENOENT) {
        // No event that day: an empty summary, not the day before's again.
        std::lock_guard<std::mutex> lock(SummaryLock());
        DurableWriteFile(old, "");
    } else if (error != 0) {
        errno = error;
        SetLastErrorFromErrno();
        const std::string text = LastErrorText();
        LogPrintf(-1, hkt::kRotateFailed, path.c_str(), text.c_str());
        AdminAlert(false, hkt::kStrHousekeeperProblem, hkt::kStrSummaryRotateFailed, path.c_str(),
                   text.c_str());
        return;
    } else {
        FsyncDirectoryOf(old);
    }
    auto settings = GetSettings();
    // Sending comes first because KeepDayLog moves away the very file that SendSummary reads.
    if (settings->CreateSummaryLogs) SendSummary(old, date);
    // The file is named after today: a log covering 4 May that is rotated on 5 May carries the
    // date of 5 May.
    if (settings->KeepSummaryLogs) KeepDayLog(old, today);
}

bool AddSummaryLine(std::string_view line, UsageTotals& totals) {
    std::string_view rest = line;
    // getline removes only the line feed, so a log with CR LF endings would otherwise carry the CR
    // into the name.
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    // The date may contain dashes and so ends at a blank only, while the time and the type also
    // end at a dash. "D 12:30-3 2048 anna" gives type 3, size 2048 and name anna.
    Word(rest, false);   // date
    Word(rest, true);    // time
    uint64_t type = 0, size = 0;
    const bool typeOk = Decimal(Word(rest, true), type);
    const bool sizeOk = Decimal(Word(rest, false), size);
    const std::string_view name = Word(rest, false);
    // The name is required even for types 6 to 8, which do not use it. Nothing has been added to
    // totals at this point, so a refused line leaves no trace.
    if (name.empty() || !typeOk || !sizeOk) return false;
    // These three are counted for the whole server and create no user entry.
    switch (type) {
        case 6: Add(totals.pop3, size); return true;
        case 7: Add(totals.smtp, size); return true;
        case 8: Add(totals.forwarding, size); return true;
        default: break;
    }
    // Beyond this check type is 0 to 5, which keeps the index into types[6] within bounds.
    if (type > 5) {
        // Capped before the cast, so that a huge number in the log does not turn negative in the
        // message.
        LogPrintf(-1, hkt::kInvalidType, static_cast<int>(std::min<uint64_t>(type, 0x7fffffff)));
        return false;
    }
    UserUsage* user = nullptr;
    for (UserUsage& u : totals.users)
        if (SameText(u.name, name)) user = &u;
    if (!user) {
        totals.users.push_back(UserUsage{std::string(name), {}});
        // Taken after push_back, which may move the vector's elements. The pointer is not kept
        // past this call.
        user = &totals.users.back();
    }
    Add(user->types[type], size);
    return true;
}

// Builds two tables from the same users, then the server-wide lines. Type 5 is added up in sum but
// appears in neither table.
std::vector<std::string> SummaryTable(const UsageTotals& t) {
    std::vector<std::string> out;
    UsagePair sum[6];
    for (const UserUsage& u : t.users)
        for (int k = 0; k < 6; ++k) {
            sum[k].count += u.types[k].count;
            sum[k].bytes += u.types[k].bytes;
        }
    // Passing c selects the call with six numbers, and null the one with four; fmt must have the
    // matching number of fields.
    auto row = [](const char* fmt, const char* name, const UsagePair& a, const UsagePair& b,
                  const UsagePair* c) {
        return c ? Format(fmt, name, U(a.bytes), U(a.count), U(b.bytes), U(b.count), U(c->bytes), U(c->count))
                 : Format(fmt, name, U(a.bytes), U(a.count), U(b.bytes), U(b.count));
    };
    out.push_back(hkt::kLocalTitle);
    out.push_back(hkt::kLocalHeads);
    out.push_back(hkt::kLocalRule);
    // The columns are types 1, 0 and 4 in that order, bytes before count. The totals row below
    // must keep the same order.
    for (const UserUsage& u : t.users)
        out.push_back(row(hkt::kLocalRow, u.name.c_str(), u.types[1], u.types[0], &u.types[4]));
    out.push_back(hkt::kLocalTotalRule);
    out.push_back(Format(hkt::kLocalTotals, U(sum[1].bytes), U(sum[1].count), U(sum[0].bytes),
                         U(sum[0].count), U(sum[4].bytes), U(sum[4].count)));
    out.push_back("");
    out.push_back(hkt::kInternetTitle);
    out.push_back(hkt::kInternetHeads);
    out.push_back(hkt::kInternetRule);
    // Here the columns are types 3 and 2, again with bytes first.
    for (const UserUsage& u : t.users)
        out.push_back(row(hkt::kInternetRow, u.name.c_str(), u.types[3], u.types[2], nullptr));
    out.push_back(hkt::kInternetTotalRule);
    out.push_back(Format(hkt::kInternetTotals, U(sum[3].bytes), U(sum[3].count), U(sum[2].bytes),
                         U(sum[2].count)));
    out.push_back("");
    // These lines depend on bytes, not on count, so a total made up only of events of size 0 is
    // not shown.
    if (t.pop3.bytes) out.push_back(Format(hkt::kPop3Total, U(t.pop3.bytes), U(t.pop3.count)));
    if (t.smtp.bytes) out.push_back(Format(hkt::kSmtpTotal, U(t.smtp.bytes), U(t.smtp.count)));
    if (t.forwarding.bytes)
        out.push_back(Format(hkt::kForwardTotal, U(t.forwarding.bytes), U(t.forwarding.count)));
    return out;
}

// Without html the table is the whole body. Otherwise the same table goes out twice, first in the
// HTML part and then in the plain one.
std::vector<std::string> SummaryBody(const UsageTotals& totals, bool html) {
    const std::vector<std::string> table = SummaryTable(totals);
    if (!html) return table;
    // The part markers have to agree with kBoundary, which SendSummary sets for the HTML form. The
    // empty string ends the part's header lines; without it the content would be read as header.
    std::vector<std::string> out = {hkt::kPartMarker, hkt::kHtmlType, hkt::kSevenBit, "",
                                    hkt::kHtmlDoctype, hkt::kHtmlOpen};
    out.insert(out.end(), table.begin(), table.end());
    for (const char* l : {hkt::kHtmlClose, "", hkt::kPartMarker, hkt::kPlainType, hkt::kSevenBit, ""})
        out.push_back(l);
    out.insert(out.end(), table.begin(), table.end());
    out.push_back("");
    out.push_back(hkt::kPartEnd);
    return out;
}

}  // namespace qelta
