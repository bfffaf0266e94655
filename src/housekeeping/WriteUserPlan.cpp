// WriteUserPlan - see WriteUserPlan.h.
#include "housekeeping/WriteUserPlan.h"

#include <fstream>
#include <mutex>

#include "core/Locks.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"

namespace qelta {

namespace {

// The plan's path, keeping the spelling of a file made by hand.
std::string PlanPath(const std::string& mailbox) {
    const std::string existing = FindFileNoCase(mailbox, kUserPlanName);
    return JoinPath(mailbox, existing.empty() ? std::string(kUserPlanName) : existing);
}

}  // namespace

bool WriteUserPlan(const UserRecord& user, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // Takes at most 255 characters of the line; a shorter one is kept whole, and an empty one
        // still gives its LF.
        text.append(line, 0, std::min(line.size(), kPlanLineMax));
        text.push_back('\n');
    }
    // The text is complete by now, so the lock is held only while the mailbox and the file are
    // touched.
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string mailbox = MakeMailbox(user);
    if (mailbox.empty()) return false;
    return DurableWriteFile(PlanPath(mailbox), text);
}

bool ReadUserPlan(const UserRecord& user, std::vector<std::string>& lines) {
    lines.clear();
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    // Reading also goes through MakeMailbox, unlike ReadUserTextLines, which uses only an existing
    // mailbox.
    const std::string mailbox = MakeMailbox(user);
    if (mailbox.empty()) return false;
    std::ifstream in(PlanPath(mailbox), std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline removes the LF only; the CR of a file with CR LF line ends has to go here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

}  // namespace qelta
