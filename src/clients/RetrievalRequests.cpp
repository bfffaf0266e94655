// RetrievalRequests - moving, reading and applying the request file.
#include "clients/RetrievalRequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "clients/Pop3ClientTexts.h"
#include "clients/UidlStore.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/Router.h"
#include "store/UserList.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr size_t kRequestLineMax = 1000;
constexpr size_t kRequesterMax = 32;

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Moves the request file to the work name (appending to a work file an
// earlier session left). Under StoreLock, as the writers append under it.
void TakeRequests(uint32_t id) {
    const std::string requests = RetrievalRequestPath(id);
    const std::string work = RetrievalWorkPath(id);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (::access(requests.c_str(), F_OK) != 0) return;
    if (::access(work.c_str(), F_OK) != 0) {
        DurableRename(requests, work);
        return;
    }
    std::string older, newer;
    if (!ReadAll(work, older) || !ReadAll(requests, newer)) return;
    if (!older.empty() && older.back() != '\n') older += "\r\n";
    if (DurableWriteFile(work, older + newer, 0600)) ::unlink(requests.c_str());
}

}  // namespace

std::string LocalRequester(const std::string& requester) {
    if (requester.empty()) return "";
    if (!IsLocalAddress(requester, true, -1, 0, kForwardingIgnored, false)) return "";
    std::string domain;
    const std::string local = SplitAddress(requester, domain);
    auto users = GetUsers();
    const UserRecord* user = users ? users->FindUser(local) : nullptr;
    return user ? user->UserId : "";
}

void ApplyRetrievalRequests(const MailServerConfig& server, std::vector<ServerMessage>& table) {
    TakeRequests(server.ServerID);
    std::string text;
    if (!ReadAll(RetrievalWorkPath(server.ServerID), text)) return;
    const int id = static_cast<int>(server.ServerID);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kRequestLineMax) line.resize(kRequestLineMax);
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string word = line.substr(0, space);
        const std::string uidl = line.substr(space + 1);
        const bool isDelete = word.rfind(t::kDeleteMarker, 0) == 0;
        const std::string requester =
            isDelete ? word.substr(sizeof t::kDeleteMarker - 1) : word;
        const std::string user = LocalRequester(requester.substr(0, 100));
        if (user.empty()) {
            // Held mail is fetched, deleted or answered for our users only.
            LogPrintf(1, t::kRequestNotLocal, requester.c_str());
            continue;
        }
        ServerMessage* found = nullptr;
        for (ServerMessage& m : table)
            if (!m.uidl.empty() && m.uidl == uidl) {
                found = &m;
                break;
            }
        if (found && isDelete) {
            LogPrintf(2, t::kDeletingRequested, id, uidl.c_str());
            found->known = true;
            found->deletePending = true;
            found->retrieveRequested = false;
        } else if (found) {
            LogPrintf(2, t::kRetrievingRequested, id, uidl.c_str());
            found->retrieveRequested = true;
            found->known = false;
            found->deletePending = false;
        } else if (!isDelete) {
            LogPrintf(1, t::kNotAvailable, id, uidl.c_str());
            char body[512];
            std::snprintf(body, sizeof body, t::kNotAvailableText, id, uidl.c_str(),
                          server.Name.c_str());
            Router notice(user.substr(0, kRequesterMax), t::kDaemonSender, false);
            notice.DeliverText(t::kNotAvailableSubject, body);
        }
    }
}

void FinishRetrievalRequests(const MailServerConfig& server) {
    const std::string work = RetrievalWorkPath(server.ServerID);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    if (::unlink(work.c_str()) == 0) FsyncDirectoryOf(work);
}

}  // namespace qelta
