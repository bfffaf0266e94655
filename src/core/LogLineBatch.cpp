// LogLineBatch - the MAIL.LOG and SUMMARY.LOG lines of one message,
// written together.
#include "core/LogLineBatch.h"

namespace qelta {

namespace {

thread_local LogLineBatch* t_open = nullptr;

}  // namespace

LogLineBatch::LogLineBatch() : outer_(t_open) { t_open = this; }

LogLineBatch::~LogLineBatch() {
    Flush();
    t_open = outer_;
}

bool LogLineBatch::Keep(Writer writer, std::string_view line) {
    LogLineBatch* batch = t_open;
    if (batch == nullptr) return false;
    for (auto& [w, text] : batch->held_) {
        if (w == writer) {
            text += line;
            return true;
        }
    }
    batch->held_.emplace_back(writer, std::string(line));
    return true;
}

void LogLineBatch::Flush() {
    // Taken out first: a writer that logs about its own failure must not
    // find these lines still held.
    std::vector<std::pair<Writer, std::string>> held = std::move(held_);
    held_.clear();
    for (const auto& [writer, text] : held) writer(text);
}

}  // namespace qelta
