// LogWriter - pieces shared by the log calls (internal to the logging code).
//
// The main-log writer applies the level rules; entries logged before the
// log paths are first set are held and written when they are.
#pragma once

#include <cstdint>
#include <string>

namespace qelta::log_internal {

// Main log when LogLevel >= level, error log too when level <= 0.
void WriteMainLog(int level, const char* text);
// Writes the entries held since start-up; called once the paths are set.
void FlushEarlyEntries();
// The string-table text of id cut to limit - 1 characters ("" when unknown).
std::string TableText(uint32_t id, size_t limit);

}  // namespace qelta::log_internal
