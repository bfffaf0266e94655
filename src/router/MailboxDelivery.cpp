// MailboxDelivery - one recipient's copy of a message: its mailbox file,
// its list, or the ListServer; and the MAIL.LOG lines of each copy.
//
// The mailbox is found and the autoresponder has its say under StoreLock;
// the copy is then created (its partial name is unique by itself), written
// and synced without the lock, and only named (and counted) under it, so
// sessions delivering at the same time flush side by side. It is complete and on disk before its
// "I" name appears, and reported stored only once that name is on disk. A
// copy that cannot be written is logged, alerted and reported to the caller
// as a failure; the other recipients are not affected.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressParser.h"
#include "router/DefaultDomain.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Rfc822Date.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/UniqueId.h"
#include "store/UserList.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

constexpr char kResponderCommand[] = "autorespond.cmd";
constexpr char kResponderText[] = "autorespond.txt";

// Looked for at every delivery. A mailbox may hold tens of thousands of
// messages, and reading it whole for a name that is mostly absent would
// cost each delivery more than its copy: the spellings people write are
// tried first, and only a small directory is read for any other, at most
// once every few seconds per mailbox (a message to a hundred users read a
// hundred directories, and each again for the next message).
bool ScanForResponder(const std::string& mailbox) {
    constexpr uint32_t kScanValidMs = 3000;
    // When each mailbox was last read and held none; outlives sessions at exit.
    static std::mutex mutex;
    static auto* nothingAt = new std::map<std::string, uint32_t>;
    const uint32_t now = GetClock().TickCount();
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = nothingAt->find(mailbox);
        if (it != nothingAt->end() && now - it->second < kScanValidMs) return false;
        // Claimed before reading: the other sessions delivering to this
        // mailbox meanwhile take the last answer instead of reading too.
        if (it != nothingAt->end()) it->second = now;
    }
    const char* const names[] = {kResponderCommand, kResponderText};
    bool found = false;
    if (DIR* d = ::opendir(mailbox.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            for (const char* name : names) found = found || ::strcasecmp(e->d_name, name) == 0;
            if (found) break;
        }
        ::closedir(d);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (found)
        nothingAt->erase(mailbox);
    else
        (*nothingAt)[mailbox] = now;
    return found;
}

bool HasResponder(const std::string& mailbox) {
    constexpr off_t kScanLimit = 64 * 1024;   // about a thousand entries
    const char* const names[] = {kResponderCommand, kResponderText};
    struct stat st {};
    for (const char* name : names) {
        std::string lower = name, upper = name, capital = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
        for (const std::string* n : {&lower, &upper, &capital})
            if (::lstat(JoinPath(mailbox, *n).c_str(), &st) == 0) return true;
    }
    if (::stat(mailbox.c_str(), &st) != 0 || st.st_size > kScanLimit) return false;
    return ScanForResponder(mailbox);
}

void ReportCopyFailed(const std::string& name, uint32_t error) {
    const std::string text = ErrorText(error);
    AdminAlert(false, rt::kStrRouterProblem, rt::kStrLocalDistributeFailed, name.c_str(),
               text.c_str());
    LogPrintf(-1, rt::kLocalDistributeFailed, name.c_str(), text.c_str());
}

// The list of this name when it is a mailing list that takes this mail.
bool MailingListTakes(std::string_view name, QueueFileType type) {
    auto hooks = GetRouterHooks();
    ListFacts list;
    return hooks->findList && hooks->findList(name, list) && !list.distribution &&
           (type == QueueFileType::Remote || list.internetAccess);
}

// Counts a mailbox name as waiting mail as it appears (or is taken back).
NewMessageFile::CountName CountWaiting(const std::string& userId) {
    return [userId](int32_t delta) { ModifyIncomingCount(userId, delta); };
}

}  // namespace

void Router::LogRouted(const Recipient& entry, const std::string& subject,
                       QueueFileType type) const {
    const std::string sender = sender_.empty() ? std::string(rt::kUnknownUser) : sender_;
    if (type == QueueFileType::Remote)
        MailLogPrintf(sender.c_str(), rt::kRoutedTo, entry.name.c_str(), subject.c_str());
    MailLogPrintf(entry.name.c_str(), rt::kRoutedFrom, sender.c_str(), subject.c_str());
}

bool Router::DistributeFile(const Recipient& entry, CFile& file, QueueFileType type,
                            bool listsAllowed, const std::vector<std::string>* monitorNames) {
    auto settings = GetSettings();
    auto hooks = GetRouterHooks();
    if (hooks->listServerMessage && !settings->ListServerName.empty() &&
        SameName(entry.name, settings->ListServerName))
        return hooks->listServerMessage(file, type);

    if (entry.list) {
        ListPostResult result = ListPostResult::Dropped;
        if (listsAllowed && hooks->distributeFile && MailingListTakes(entry.name, type)) {
            LogPrintf(2, rt::kDistributeToList, entry.name.c_str());
            // The users this message reaches directly get no second copy.
            std::vector<std::string> direct;
            for (const Recipient& r : recipients_)
                if (!r.remote && !r.list && r.valid) direct.push_back(r.name);
            result = hooks->distributeFile(entry.name, file, type, sender_, subject_, direct);
        }
        if (result == ListPostResult::Dropped) LogPrintf(3, rt::kSkippingList, entry.name.c_str());
        return result != ListPostResult::Failed;
    }

    auto users = GetUsers();
    const UserRecord* user = entry.valid ? users->FindUser(entry.name) : nullptr;
    if (!user) return ReportInvalidFile(entry, file, type);

    const std::string reply = replyTo_.empty() ? sender_ : replyTo_;
    std::unique_lock<std::recursive_mutex> store(StoreLock());
    const std::string mailbox = MakeMailbox(*user);
    uint32_t error = mailbox.empty() ? GetLastError() : 0;

    std::string held;
    // The response is sent once StoreLock is released: its delivery takes
    // locks that come before StoreLock.
    std::function<void(bool stored)> respond;
    bool discard = false;
    store.unlock();
    // Looked for without StoreLock, which every other delivery waits for;
    // the responder itself runs under it.
    if (!mailbox.empty() && hooks->autoresponder && HasResponder(mailbox)) {
        store.lock();
        discard = hooks->autoresponder(*user, file, type, sender_, subject_, reply, held, respond);
        store.unlock();
    }
    if (discard) {
        if (respond) respond(true);
        return true;
    }

    const QueueFileType actual = SkipToMessageText(file, type, kReaderAppendFile);
    MessageOut out;
    bool ok = !mailbox.empty() && out.Create(mailbox);
    if (ok) {
        // A message from a mailbox keeps its number; anything else gets a new one.
        uint32_t id = actual == QueueFileType::Local ? ReadMessageNumber(file) : 0;
        if (id == 0) id = NextUniqueId();
        ok = id != 0 && out.WriteNumber(id) &&
             CopyMessageText(out, file, actual, kReaderAppendFile, &subject_, monitorNames, false);
        if (id == 0) out.Fail(GetLastError());
    }
    std::string path;
    // A held message is not waiting mail, so only a listed name is counted.
    if (ok)
        ok = held.empty() ? out.Commit(kMailboxPrefix, path, CountWaiting(user->UserId))
                          : out.CommitOver(held);
    if (ok) {
        Summary(kSummaryFileSender, sender_, out.Size());
        Summary(actual == QueueFileType::Local ? kSummaryIncomingToUser : kSummaryInternalToUser,
                user->UserId, out.Size());
    } else {
        if (error == 0) error = out.Error() ? out.Error() : GetLastError();
        LogPrintf(-1, rt::kCantOpenFile, (held.empty() ? mailbox : held).c_str(),
                  ErrorText(error).c_str());
    }
    LogRouted(entry, subject_, type);
    if (!ok) ReportCopyFailed(entry.name, error);
    if (respond) respond(ok);
    return ok;
}

bool Router::DistributeMessage(const Recipient& entry, const ComposedMessage& message,
                               bool listsAllowed, const std::vector<std::string>* monitorNames) {
    auto hooks = GetRouterHooks();
    if (entry.list) {
        bool done = false;
        if (listsAllowed && hooks->distributeMessage &&
            MailingListTakes(entry.name, message.fileType)) {
            LogPrintf(2, rt::kDistributeToList, entry.name.c_str());
            done = hooks->distributeMessage(entry.name, sender_, message);
        }
        if (!done) LogPrintf(3, rt::kSkippingList, entry.name.c_str());
        return true;
    }
    auto users = GetUsers();
    const UserRecord* user = entry.valid ? users->FindUser(entry.name) : nullptr;
    if (!user) return ReportInvalidMessage(entry, message);

    std::unique_lock<std::recursive_mutex> store(StoreLock());
    const std::string mailbox = MakeMailbox(*user);
    uint32_t error = mailbox.empty() ? GetLastError() : 0;
    store.unlock();
    MessageOut out;
    bool ok = !mailbox.empty() && out.Create(mailbox);
    if (ok) {
        const uint32_t id = NextUniqueId();
        if (id == 0) out.Fail(GetLastError());
        out.WriteNumber(id);
        if (!message.replyTo.empty())
            out.Printf("Reply-To: %.*s\r\n", static_cast<int>(rt::kReplyToMax),
                       message.replyTo.c_str());
        out.Printf(rt::kMailboxHeader, QualifyAddress(sender_).c_str(), entry.name.c_str(),
                   message.subject.c_str(), FormatRfc822Date().c_str());
        if (!message.extraHeaders.empty()) out.Write(message.extraHeaders);
        if (monitorNames) WriteMonitorNames(out, *monitorNames);
        if (!message.boundary.empty()) out.Printf(rt::kMailboxMime, message.boundary.c_str());
        out.Write("\r\n");
        WriteComposedBody(out, message, kReaderAppendFile);
        std::string path;
        ok = out.Commit(kMailboxPrefix, path, CountWaiting(user->UserId));
    }
    if (ok) {
        Summary(kSummaryComposedToUser, user->UserId, out.Size());
    } else {
        if (error == 0) error = out.Error() ? out.Error() : GetLastError();
        LogPrintf(-1, rt::kCantOpenFile, mailbox.c_str(), ErrorText(error).c_str());
    }
    LogRouted(entry, message.subject, message.fileType);
    if (!ok) ReportCopyFailed(entry.name, error);
    return ok;
}

}  // namespace qelta
