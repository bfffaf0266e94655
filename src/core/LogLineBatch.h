// LogLineBatch - the MAIL.LOG and SUMMARY.LOG lines of one message,
// written together.
//
// A message to a hundred users gives some four hundred such lines, each a
// write under its log's lock; while the file system commits, one write can
// wait for milliseconds, and every other delivery waited behind it. While a
// batch is open on a thread, the lines for these logs are kept in order and
// written with one write per log when it is flushed or ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelta {

class LogLineBatch {
public:
    // Appends whole lines to one log, under that log's lock.
    using Writer = void (*)(std::string_view lines);

    // Becomes the thread's open batch until it ends.
    LogLineBatch();
    ~LogLineBatch();  // flushes
    LogLineBatch(const LogLineBatch&) = delete;
    LogLineBatch& operator=(const LogLineBatch&) = delete;

    // Keeps a line for writer in the thread's open batch; false when none
    // is open, and the caller writes the line itself.
    static bool Keep(Writer writer, std::string_view line);

    // Writes what is held, one write per log.
    void Flush();

private:
    std::vector<std::pair<Writer, std::string>> held_;
    LogLineBatch* outer_;
};

}  // namespace qelta
