// SmtpWorkList - the queue files one run of the SMTP client sends, shared by
// the connections that send them side by side.
//
// Each file is handed out once per run: a file kept back (a temporary
// refusal) waits for the next run instead of being tried again at once.
// Files queued while the run goes on are picked up by one more look at the
// queue when the first list is used up.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qelta {

class SmtpWorkList {
public:
    SmtpWorkList(std::string queueDir, std::vector<std::string> filters, std::vector<std::string> first);

    // The next file to try (a full path); "" when the run has none left.
    std::string Next();
    // How far through its list the run is, 0-100 (for the status's progress).
    int Percent();

private:
    std::mutex mutex_;
    std::string queueDir_;
    std::vector<std::string> filters_;
    std::vector<std::string> pending_;
    size_t next_ = 0;
    bool rescanned_ = false;
    std::set<std::string> picked_;
};

}  // namespace qelta
