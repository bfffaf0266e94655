// ListDistribute - a post to a mailing list: who may post, moderation, the
// copy to the members, the digest copy, and messages the server generates
// for a list (they go to the moderator).
//
// Every message sent here goes through a router that expands lists into
// their members, so a list among the recipients is never handed back to
// distribution. A copy that cannot be written makes the whole post fail,
// so its sender keeps it and tries again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/StringTable.h"
#include "housekeeping/CUserList.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/ListMessage.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/ComposedMessage.h"
#include "router/Router.h"
#include "store/UserList.h"

namespace qelta {

namespace lt = list_text;

namespace {

// A router for one recipient whose lists are expanded into their members.
Router ListRouter(std::string_view recipient, std::string_view sender) {
    Router router;
    router.SetExpandLists(true);
    router.SetSender(sender);
    if (IsLocalAddress(recipient, true, -1, 3, kForwardedNotLocal, true))
        router.AddRecipient(recipient, true, true, kKindEnvelope, -1, true, true);
    else
        router.ForceRecipient(recipient, false);
    return router;
}

std::string TableText(unsigned id) {
    const char* text = StringTableText(id);
    return text ? text : "";
}

// The List-* lines of a list that carries them, for messages it composes.
std::string ListHeaders(const CUserList& list) {
    if (!(list.Flags & kListHeaders)) return std::string();
    CHeaderMods none;
    none.m_pUserList = &list;
    none.Reset();
    std::string out;
    none.ProcessLine("", out, "", "");
    return out.substr(0, out.size() - 2);   // without the header's empty line
}

// A list without a moderator has its notices read by the error recipient,
// so that no request or refusal is addressed to nobody.
std::string Moderator(const CUserList& list) {
    return list.moderator.empty() ? ErrorRecipient() : list.moderator;
}

bool SendToModerator(const CUserList& list, const std::string& subject, const std::string& text,
                     CFile* file, QueueFileType type) {
    Router router = ListRouter(Moderator(list), list.Address());
    ComposedMessage message;
    message.subject = subject;
    message.text = text;
    message.file = file;
    message.fileType = type;
    message.extraHeaders = ListHeaders(list);
    return router.DeliverText(message);
}

}  // namespace

bool CUserList::IsModerator(const std::string& originator, QueueFileType type,
                            const CUserListList& all) const {
    // Mail from the provider says who sent it but nothing proves it: only
    // mail from inside can be the moderator's.
    if (type != QueueFileType::Remote) return false;
    const size_t at = originator.find('@');
    if (at != std::string::npos && !IsOwnDomainAddress(originator)) return false;
    const std::string local = originator.substr(0, at);
    if (local.empty()) return false;
    if (hk::SameText(local, moderator) || hk::SameText(local, OwnerName())) return true;
    const CUserList* modList = all.FindList(moderator);
    return modList && (modList->IsMember(local, all) || modList->IsMember(originator, all));
}

PostResult CUserList::DistributeFile(CFile& file, QueueFileType type, const std::string& originator,
                                     const std::string& subject, const CUserListList& all,
                                     const std::vector<std::string>& directNames) const {
    std::string postSubject = subject;
    std::string marker;
    bool allowed = true;
    bool fromModerator = false;
    if (Flags & kListPasswordPost) {
        marker = hk::Format(lt::kPasswordMarker, password.c_str());
        const size_t at = hk::FindText(postSubject, marker);
        if (at == std::string::npos)
            allowed = false;
        else
            postSubject.erase(at, marker.size());
    }

    CFile rebuilt;
    bool haveRebuilt = false;
    if (allowed) fromModerator = IsModerator(originator, type, all);
    if (allowed && fromModerator) {
        const size_t open = postSubject.find('{');
        const size_t close = open == std::string::npos ? open : postSubject.find('}', open);
        if (close != std::string::npos &&
            postSubject.substr(open + 1, close - open - 1) == lt::kModeratedTag + name) {
            std::string approvedFrom, approvedSubject;
            switch (ProcessModeratedMessage(*this, file, type, rebuilt, approvedFrom, approvedSubject)) {
                case ModeratedResult::Rebuilt:
                    haveRebuilt = true;
                    postSubject = approvedSubject;
                    break;
                case ModeratedResult::CutOff:
                    // Sent on, the members would get a post with half a header.
                    return SendToModerator(*this, lt::kCutOffSubject, hk::Format(lt::kCutOffText, name.c_str()),
                                           &file, type)
                               ? PostResult::Distributed
                               : PostResult::Failed;
                case ModeratedResult::Failed:
                    return PostResult::Failed;
                case ModeratedResult::NotAReply:
                    break;
            }
        }
    } else if (allowed && !(Flags & kListAnyonePost)) {
        LogPrintf(2, lt::kCheckingList, name.c_str(), originator.c_str());
        allowed = (Flags & kListMembersPost) && IsMember(originator, all);
        LogPrintf(2, "%s", allowed ? lt::kOriginatorFound : lt::kOriginatorNotFound);
    }

    if (!allowed) {
        if (Flags & kListIgnoreBad) {
            LogPrintf(1, lt::kBadPostIgnored, name.c_str(), originator.c_str());
            return PostResult::Dropped;
        }
        return SendToModerator(*this, TableText(lt::kStrBadPostSubject),
                               hk::Format(TableText(lt::kStrBadPostText).c_str(), name.c_str()),
                               &file, type)
                   ? PostResult::Distributed
                   : PostResult::Failed;
    }

    CFile& source = haveRebuilt ? rebuilt : file;
    const QueueFileType sourceType = haveRebuilt ? QueueFileType::Local : type;
    const bool forModeration = (Flags & kListModerated) && !fromModerator;
    CFile post;
    if (!ProcessListMessage(*this, source, sourceType, post, marker, originator, !forModeration)) {
        if (haveRebuilt) DeleteListTemp(rebuilt);
        return PostResult::Failed;
    }

    bool ok = true;
    if (forModeration) {
        const std::string body = hk::Format(lt::kModerationBody, name.c_str(), originator.c_str(),
                                            postSubject.c_str());
        ok = SendToModerator(*this, hk::Format(TableText(lt::kStrModeratedSubject).c_str(), name.c_str()),
                             body, &post, QueueFileType::Local);
    } else {
        Router router;
        router.SetExpandLists(true);
        router.SetSender(moderator);
        router.SetSubjectText(postSubject);
        router.AddMailboxRecipient(name, kKindEnvelope, true, true);
        // Who has the post already gets no second copy through the list.
        router.RemoveLocalRecipients(directNames);
        ok = router.DeliverFile(post, QueueFileType::Local, &moderator);
        if (!ok) LogPrintf(-1, lt::kIncomplete, name.c_str());
        if (ok && (Flags & kListDigest)) KeepDigestCopy(source);
    }
    DeleteListTemp(post);
    if (haveRebuilt) DeleteListTemp(rebuilt);
    return ok ? PostResult::Distributed : PostResult::Failed;
}

bool CUserList::PassStatusMessage(const std::string& sender, const ComposedMessage& message) const {
    const std::string intro = hk::Format(TableText(lt::kStrStatusForwarded).c_str(), name.c_str());
    Router router = ListRouter(Moderator(*this), sender);
    ComposedMessage forwarded = message;
    forwarded.text = intro + message.text;
    return router.DeliverText(forwarded);
}

void CUserList::KeepDigestCopy(CFile& file) const {
    const std::string dir = Directory();
    const int day = GetClock().Local().day;
    std::string path;
    int n = 0;
    int fd = -1;
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    if (!dir.empty() && MakeDirectories(dir)) {
        for (n = 1; n < 100000 && fd < 0; ++n) {
            path = JoinPath(dir, hk::Format(lt::kDigestCopy, day, n));
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        --n;
    }
    bool ok = fd >= 0;
    if (ok) {
        file.Seek(0);
        char buffer[65536];
        size_t count = 0;
        while (ok && file.Read(buffer, sizeof buffer, count) && count > 0)
            ok = ::write(fd, buffer, count) == static_cast<ssize_t>(count);
        ok = ok && file.GetPosition() >= file.Size() && FsyncFile(fd);
        ::close(fd);
        if (!ok) ::unlink(path.c_str());
    }
    if (ok) {
        FsyncDirectoryOf(path);
        LogPrintf(3, lt::kKeptDigest, name.c_str(), n);
        return;
    }
    AdminAlert(false, lt::kStrDigestErrorSubject, lt::kStrDigestErrorText, name.c_str(), path.c_str());
}

}  // namespace qelta
