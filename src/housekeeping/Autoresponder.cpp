// Autoresponder - the delivery hook, the AR queue file, the answered-senders
// log and the loop-safety rules. The external responder's queue step is in
// ExternalResponder.cpp, the simple responder's text in SimpleResponder.cpp.
#include "housekeeping/Autoresponder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/FileHelpers.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/HousekeepingTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "store/Mailbox.h"
#include "store/UserList.h"

namespace qelta {

using namespace hk;
namespace hkt = hk_text;

namespace {

constexpr size_t kArLineMax = 1000;
constexpr size_t kLogAddressMax = 200;

bool Discards(const UserRecord& user) { return (user.Options & kUserAutoResponderDiscards) != 0; }
bool OnlyOnce(const UserRecord& user) { return (user.Options & kUserAutoResponderEveryMessage) == 0; }

std::string MailboxFile(const std::string& mailbox, const char* name) {
    const std::string existing = FindFileNoCase(mailbox, name);
    return existing.empty() ? std::string() : JoinPath(mailbox, existing);
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

std::string Cut(std::string_view text, size_t max) {
    return OneLine(text.substr(0, std::min(text.size(), max)));
}

// Sends a simple response; runs once the message is stored, no lock held.
void SendSimpleResponse(const SimpleResponse& r, const std::string& replyAddress, CFile* file,
                        QueueFileType type) {
    Router router(replyAddress, r.sender, false);
    ComposedMessage message;
    message.subject = r.subject;
    message.lines = &r.lines;
    message.extraHeaders = hkt::kAutoSubmittedHeader;
    message.fileType = type;
    if (r.appendMessage) message.file = file;
    router.DeliverText(message);
}

}  // namespace

ResponderKind HasAutoresponder(const UserRecord& user) {
    ResponderKind kind;
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string mailbox = MakeMailbox(user);
    if (mailbox.empty()) return kind;
    const std::string cmd = MailboxFile(mailbox, kResponderCommandName);
    if (!cmd.empty() && ::access(cmd.c_str(), R_OK) == 0) {
        kind.present = kind.external = true;
        return kind;
    }
    const std::string txt = MailboxFile(mailbox, kResponderTextName);
    kind.present = !txt.empty() && ::access(txt.c_str(), R_OK) == 0;
    return kind;
}

IncomingFacts ReadIncomingFacts(CFile& file, QueueFileType type, const std::string& originator,
                                const std::string& replyAddress) {
    IncomingFacts facts;
    facts.originator = originator;
    facts.replyAddress = replyAddress;
    SkipToMessageText(file, type, kReaderAppendFile);
    String line;
    std::string* last = nullptr;
    while (file.Getline(line) && !line.IsEmpty()) {
        std::string_view text = line.View();
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            if (last) *last += std::string(Trim(text));   // folded continuation
            continue;
        }
        last = nullptr;
        if (StartsText(text, "Auto-Submitted:")) {
            facts.autoSubmitted = std::string(Trim(text.substr(15)));
            last = &facts.autoSubmitted;
        } else if (StartsText(text, "Precedence:")) {
            facts.precedence = std::string(Trim(text.substr(11)));
            last = &facts.precedence;
        } else if (StartsText(text, "List-Id:") || StartsText(text, "List-Unsubscribe:")) {
            facts.listHeader = true;
        }
    }
    return facts;
}

std::string NoAutoReplyReason(const IncomingFacts& f, const UserRecord& user) {
    if (Trim(f.replyAddress).empty() || IsDaemonSender(f.originator) || IsDaemonSender(f.replyAddress))
        return hkt::kWhyNoSender;
    // "no" (with or without a comment) is the only value that allows a reply.
    const std::string keyword = f.autoSubmitted.substr(0, f.autoSubmitted.find('('));
    const std::string_view autoSubmitted = Trim(keyword);
    if (!f.autoSubmitted.empty() && !SameText(autoSubmitted, "no")) return hkt::kWhyAutoSubmitted;
    const std::string_view precedence = Trim(f.precedence);
    if (SameText(precedence, "bulk") || SameText(precedence, "list") ||
        SameText(precedence, "junk"))
        return hkt::kWhyPrecedence;
    if (f.listHeader) return hkt::kWhyList;
    auto users = GetUsers();
    const UserRecord* self = users->FindUser(f.replyAddress);
    if (self && SameText(self->UserId, user.UserId)) return hkt::kWhyOwnAddress;
    if (SameText(f.replyAddress, Format(hkt::kResponderSender, user.UserId.c_str(),
                                            ServerHostName().c_str())))
        return hkt::kWhyOwnAddress;
    return std::string();
}

bool CheckAutoresponseLog(const UserRecord& user, const std::string& address) {
    const std::string wanted = Cut(address, kLogAddressMax);
    std::string mailbox;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        mailbox = MakeMailbox(user);
    }
    std::lock_guard<std::recursive_mutex> lock(UserDataLock());
    const std::string existing = mailbox.empty() ? std::string() : FindFileNoCase(mailbox, kResponseLogName);
    const std::string path = mailbox.empty() ? std::string()
                             : JoinPath(mailbox, existing.empty() ? std::string(kResponseLogName) : existing);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogPrintf(-1, hkt::kLogOpenFailed, path.c_str());
        return false;
    }
    char buffer[kLogAddressMax + 2];
    bool found = false;
    while (!found && ReadLine(fd, buffer, sizeof buffer, false))
        found = SameText(buffer, wanted);
    if (found) {
        LogPrintf(3, hkt::kAlreadyResponded, user.UserId.c_str(), wanted.c_str());
    } else {
        // Synced so "only once" holds across a crash as well as a restart.
        HandlePrintf(fd, "%s\n", wanted.c_str());
        FsyncFile(fd);
        LogPrintf(3, hkt::kAddingToLog, user.UserId.c_str(), wanted.c_str());
    }
    ::close(fd);
    return found;
}

void ClearAutoresponseLog(const UserRecord& user) {
    std::string mailbox;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        mailbox = MakeMailbox(user);
    }
    std::lock_guard<std::recursive_mutex> lock(UserDataLock());
    const std::string path = mailbox.empty() ? std::string() : MailboxFile(mailbox, kResponseLogName);
    if (!path.empty()) ::unlink(path.c_str());
}

bool CreateAutoresponderQueueFile(const UserRecord& user, const std::string& originator,
                                  const std::string& subject, const std::string& mailboxDir,
                                  const std::string& heldFile, const std::string& replyAddress,
                                  bool keep) {
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    const std::string dir = HouseKeeperDir();
    MessageOut out;
    if (dir.empty() || !out.Create(dir)) {
        LogPrintf(-1, hkt::kArQueueFailed, dir.c_str(), LastErrorText().c_str());
        return false;
    }
    for (const std::string& field : {user.UserId, originator, subject, mailboxDir, heldFile, replyAddress})
        out.Printf("%s\n", Cut(field, kArLineMax).c_str());
    out.Printf("%s\n", keep ? "1" : "0");
    const std::string partial = out.PartialPath();
    std::string path;
    if (!out.Commit(kAutoResponderPrefix, path)) {
        LogPrintf(-1, hkt::kArQueueFailed, partial.c_str(), ErrorText(out.Error()).c_str());
        return false;
    }
    return true;
}

bool HandleAutoresponder(const UserRecord& user, CFile& file, QueueFileType type,
                         const std::string& originator, const std::string& subject,
                         const std::string& replyAddress, std::string& heldFile,
                         std::function<void(bool stored)>& respond) {
    heldFile.clear();
    const ResponderKind kind = HasAutoresponder(user);
    if (!kind.present) return false;
    const bool discard = Discards(user);
    const std::string why =
        NoAutoReplyReason(ReadIncomingFacts(file, type, originator, replyAddress), user);
    if (!why.empty()) {
        LogPrintf(1, hkt::kNoAutoReply, user.UserId.c_str(), replyAddress.c_str(), why.c_str());
        return discard;
    }
    if (OnlyOnce(user) && CheckAutoresponseLog(user, replyAddress)) {
        LogPrintf(0, hkt::kAborting, user.UserId.c_str(), replyAddress.c_str());
        return discard;
    }
    std::string mailbox, held;
    {
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        mailbox = MakeMailbox(user);
        if (kind.external) held = MakeTempFile(mailbox, "R");
    }
    if (kind.external) {
        if (held.empty()) return false;
        heldFile = held;
        // The AR file is queued only once the message is in the held file,
        // so the housekeeper never runs the command on a file being written.
        respond = [user, originator, subject, mailbox, held, replyAddress, discard](bool stored) {
            if (!stored) {
                ::unlink(held.c_str());   // delivery failed: nothing to answer
                return;
            }
            if (!CreateAutoresponderQueueFile(user, originator, subject, mailbox, held, replyAddress,
                                              !discard))
                ReleaseHeldMessage(user, held);   // stored as usual instead
        };
        return false;
    }

    LogPrintf(1, hkt::kHandling, user.UserId.c_str());
    SimpleResponse r;
    r.sender = Format(hkt::kResponderSender, user.UserId.c_str(), ServerHostName().c_str());
    r.subject = OneLine(Format(hkt::kResponseSubject, subject.c_str()));
    r.keep = !discard;
    std::vector<std::string> lines;
    if (!ReadLines(MailboxFile(mailbox, kResponderTextName), lines)) {
        LogPrintf(0, hkt::kCantOpenResponder, user.UserId.c_str());
        return false;
    }
    ResponderInput in;
    in.originator = originator;
    in.subject = subject;
    in.answeredBefore = [&] {
        if (!CheckAutoresponseLog(user, replyAddress)) return false;
        LogPrintf(0, hkt::kAborting, user.UserId.c_str(), replyAddress.c_str());
        return true;
    };
    in.readInclude = [](const std::string& path, std::vector<std::string>& out) {
        if (ReadLines(path, out)) return true;
        SetLastErrorFromErrno();
        LogPrintf(0, hkt::kIncludeFailed, path.c_str(), LastErrorText().c_str());
        return false;
    };
    BuildSimpleResponse(lines, in, r);
    if (!r.stopped) {
        CFile* attached = &file;
        respond = [r, replyAddress, attached, type](bool) {
            SendSimpleResponse(r, replyAddress, attached, type);
        };
    }
    return !r.keep;
}

}  // namespace qelta
