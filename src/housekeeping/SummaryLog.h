// SummaryLog - SUMMARY.LOG, one line per message that passes the server,
// and the daily usage summary mailed to the administrator.
//
// Events 0-5 come from delivery (names resolved to local users), 6-8 from
// the POP3 client, the SMTP client and the forwarder (all through the
// router's summaryEvent hook). At the first housekeeper pass of a new day
// the log is renamed to SUMMARY.OLD in one rename, added up per user and
// mailed to DefaultUser; with KeepSummaryLogs the day's log is moved into
// Summaries/ under its date, never over an existing file. Totals are
// 64-bit. A failed rotation is logged and alerted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace qelta {

// Start-up: the log lives in the base directory.
void SetSummaryLogPath(const std::string& baseDir);
void LogUsage(int type, std::string_view name, uint64_t size);

// The housekeeper: at start, and in every pass.
void InitSummaryDate();
void CheckSummaryDay(const LocalTime& today);

struct UsagePair {
    uint64_t count = 0;
    uint64_t bytes = 0;
};
struct UserUsage {
    std::string name;
    UsagePair types[6];
};
struct UsageTotals {
    std::vector<UserUsage> users;   // in order of their first line
    UsagePair pop3, smtp, forwarding;
};
// Adds one SUMMARY.LOG line; false when it is skipped.
bool AddSummaryLine(std::string_view line, UsageTotals& totals);
// The summary's table lines.
std::vector<std::string> SummaryTable(const UsageTotals& totals);
// The whole body (with HTMLLogs: the two-part alternative).
std::vector<std::string> SummaryBody(const UsageTotals& totals, bool html);

// Tests only: the summary date.
void SetSummaryDateForTesting(const LocalTime& date);

}  // namespace qelta
