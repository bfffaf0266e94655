// Pop3Download - what the POP3 client does with each listed message: the
// size check, the download rules, "*ENV", downloading into PopIn.Tmp,
// duplicate removal, routing, and DELE once the message is safe here.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "clients/FileTime.h"
#include "clients/Pop3ClientSession.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/Pop3Replies.h"
#include "clients/UidlStore.h"
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "core/Settings.h"
#include "core/StatusHistory.h"
#include "core/StringTable.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "clients/CycleTally.h"
#include "router/RouterHooks.h"
#include "servers/Md5.h"
#include "store/NamingBatch.h"
#include "store/UniqueId.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr size_t kNoticeMax = 1000;

// Keeps the four header lines duplicate detection compares.
void CaptureHeaderLine(ServerMessage& m, std::string_view line) {
    if (StartsWithNoCase(line, "Subject:")) m.subject.assign(line);
    else if (StartsWithNoCase(line, "From:")) m.from.assign(line);
    else if (StartsWithNoCase(line, "Message-Id:")) m.messageId.assign(line);
    else if (StartsWithNoCase(line, "Date:")) m.date.assign(line);
}

// Messages whose DELE was refused and told of in this run: a provider
// that keeps refusing is told about once, not every cycle.
bool FirstRefusal(uint32_t serverId, const std::string& uidl) {
    static std::mutex mutex;
    static std::set<std::pair<uint32_t, std::string>> told;
    std::lock_guard<std::mutex> lock(mutex);
    return told.emplace(serverId, uidl).second;
}

void ReportSummary(uint64_t size) {
    auto hooks = GetRouterHooks();
    if (hooks && hooks->summaryEvent) hooks->summaryEvent(t::kSummaryEvent, t::kSummaryName, size);
}

}  // namespace

bool Pop3ClientSession::ProcessMessage(ServerMessage& m) {
    router_.Reset();
    if (m.known) return true;
    const uint64_t limit = static_cast<uint64_t>(server_.MaxDownloadSize) * 1024;
    if (server_.MaxDownloadSize != 0 && !leave_ && !m.retrieveRequested && m.size > limit) {
        TooBigNotice(m);
        return true;
    }
    std::string rule, redirect;
    RuleAction action = RuleAction::Download;
    std::vector<std::string> header;
    if (!rules_.empty() && !m.retrieveRequested) {
        if (RulesTestHeader(rules_)) {
            if (demon_ && !SendEnv(m)) return false;
            if (!FetchHeader(m, header)) return false;
        }
        LogPrintf(3, "%s", t::kCheckingRules);
        action = EvaluateDownloadRules(rules_, header, m.size, router_, rule, redirect);
        // A notice goes to the message's own addressees and shows its
        // header: fetched now when the rules did not need it.
        if ((action == RuleAction::Ask || action == RuleAction::DeleteNotice) &&
            !RulesTestHeader(rules_)) {
            if (demon_ && !SendEnv(m)) return false;
            if (!FetchHeader(m, header, 0)) return false;
        }
    }
    const int n = static_cast<int>(m.number);
    bool deleteNow = !leave_;
    switch (action) {
        case RuleAction::Ask:
            QueryNotice(m, rule, header);
            return true;
        case RuleAction::Download:
            if (!Download(m, "")) return false;
            break;
        case RuleAction::Redirect:
            StatusPrintf(t::kStatusRedirect, n, redirect.c_str(), rule.c_str());
            if (!Download(m, redirect)) return false;
            break;
        case RuleAction::DeleteNotice:
            m.known = true;
            AutoDeletedNotice(rule, header);
            deleteNow = true;
            break;
        case RuleAction::Delete:
            StatusPrintf(t::kStatusRuleDelete, n, rule.c_str());
            deleteNow = true;
            break;
        case RuleAction::Ignore:
            m.known = true;
            LogPrintf(2, t::kIgnored, m.uidl.c_str());
            StatusPrintf(t::kStatusIgnore, n, rule.c_str());
            return true;
        case RuleAction::DownloadDelete:
            StatusPrintf(t::kStatusDownloadDelete, n, rule.c_str());
            if (!Download(m, "")) return false;
            deleteNow = true;
            break;
    }
    return !deleteNow || DeleteNow(m);
}

bool Pop3ClientSession::DeleteNow(ServerMessage& m) {
    LogPrintf(2, t::kDeleting, static_cast<int>(m.number));
    StatusPrintf(t::kStatusDeleting, static_cast<int>(m.number));
    SendCommand(t::kCmdDele, m.number);
    std::string reply;
    const Reply r = ReadStatus(reply);
    if (r == Reply::Lost) return false;
    if (r == Reply::Error) {
        // The message is here already and stays known, so it is neither
        // routed again nor forgotten; its DELE is tried again by the next
        // session, and the mail behind it is collected meanwhile.
        DeleteRefused(m, reply);
        return true;
    }
    m.deleted = true;
    return true;
}

void Pop3ClientSession::DeleteRefused(const ServerMessage& m, const std::string& reply) {
    if (FirstRefusal(server_.ServerID, m.uidl))
        AdminAlert(false, t::kStrClientProblem, t::kStrReceivedError, server_.Name.c_str(),
                   static_cast<int>(server_.ServerID), reply.c_str(), lastCommand_.c_str());
    LogPrintf(0, t::kDeleteRefused, static_cast<int>(m.number), reply.c_str());
    StatusPrintf(t::kStatusErrorDele, reply.c_str());
    deleteRefused_ = true;
}

bool Pop3ClientSession::SendEnv(ServerMessage& m) {
    LogPrintf(2, t::kSendingEnv, static_cast<int>(m.number));
    SendCommand(t::kCmdEnv, m.number);
    std::string reply;
    const Reply r = ReadStatus(reply);
    if (r == Reply::Lost) return false;
    if (IsUnsupportedReply(reply)) {
        LogPrintf(0, "%s", t::kNoDemon);
        demon_ = false;
        return true;
    }
    if (r == Reply::Error) {
        ReportError(reply, t::kStatusErrorEnv);
        state_ = State::Quit;
        return false;
    }
    int lineNo = 0;
    std::string recipient;
    if (!ReadLines(kEnvCap, "*ENV", [&](std::string_view line) {
            if (lineNo++ == 3) recipient.assign(line);
        }))
        return false;
    if (!recipient.empty()) {
        LogPrintf(3, t::kDemonRecipient, recipient.c_str());
        router_.AddRecipient(recipient, false, true, kKindEnvelope, index_, true, false);
    }
    return true;
}

bool Pop3ClientSession::FetchHeader(ServerMessage& m, std::vector<std::string>& lines,
                                    int bodyLines) {
    if (bodyLines == 0) {
        LogPrintf(2, t::kHeaderForNotice, static_cast<int>(m.number));
        SendCommand(t::kCmdTopHeader, m.number);
    } else {
        LogPrintf(2, t::kSendingTop, static_cast<int>(m.number));
        SendCommand(t::kCmdTop, m.number);
    }
    std::string reply;
    if (bodyLines == 0) {
        const Reply r = ReadStatus(reply);
        if (r == Reply::Lost) return false;
        // Without it the notice goes to DefaultUser, as it would have.
        if (r == Reply::Error) return true;
    } else if (ReadInline(t::kStatusErrorTop, reply) != Reply::Ok) {
        return false;
    }
    uint64_t kept = 0;
    return ReadLines(TopCap(m.listed, m.size), "TOP", [&](std::string_view line) {
        router_.ProcessHeaderLine(line, index_, demon_);
        // The rules and a notice see the first part of an outsized header.
        if (kept >= kHeaderCap.bytes) return;
        kept += line.size();
        lines.emplace_back(line);
    });
}

bool Pop3ClientSession::Download(ServerMessage& m, const std::string& redirect) {
    const int n = static_cast<int>(m.number);
    if (demon_ && router_.Recipients().empty() && !SendEnv(m)) return false;
    LogPrintf(2, t::kGettingMail, n);
    StatusPrintf(t::kStatusRetrieving, n);
    if (!table_.empty()) SetProgress(int(uint64_t(n) * 100 / table_.size()), -1);
    SendCommand(t::kCmdRetr, m.number);
    std::string reply;
    if (ReadInline(t::kStatusErrorRetr, reply) != Reply::Ok) return false;

    const std::string path = JoinPath(settings_->BasePath, t::kPopInName);
    CFile file;
    bool created = file.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    uint32_t writeError = created ? 0 : GetLastError();
    uint32_t id = 0;
    if (created) {
        id = NextUniqueId();
        uint8_t number[4];
        for (int i = 0; i < 4; ++i) number[i] = static_cast<uint8_t>(id >> (8 * i));
        size_t count = 0;
        if (id == 0) writeError = GetLastError() ? GetLastError() : 1;
        else if (!file.Write(number, sizeof number, count) || count != sizeof number)
            writeError = GetLastError();
    }
    m.downloadedNow = true;
    const bool keepHeader = server_.RemoveDuplicates != 0;
    bool inHeader = true;
    // The id a server without UIDL gets: the header and first body line,
    // without "Status:" lines, as the TOP fallback digests them.
    const bool makeId = idsFromDownload_ && m.uidl.empty();
    Md5 digest;
    int bodyLines = 0;
    bool digesting = false;
    const uint64_t limit = server_.MaxDownloadSize != 0 && !m.retrieveRequested
                               ? static_cast<uint64_t>(server_.MaxDownloadSize) * 1024
                               : 0;
    const ReplyCap cap{UINT64_MAX, RetrCap(m.listed, m.size, limit)};
    std::string out;
    uint64_t received = 0;
    // Lines are read to the end even after a failed write, so the reason
    // reported is the store's and the conversation stays in step. A line
    // longer than a piece is written piece by piece: stored whole.
    bool read = ReadPieces(cap, "its listed size", [&](std::string_view piece, bool first, bool ends) {
        received += piece.size() + (ends ? 2 : 0);
        if (first) {
            router_.ProcessHeaderLine(piece, index_, demon_);
            digesting = makeId && (inHeader || bodyLines++ == 0) && !IsStatusLine(piece);
            if (inHeader) {
                if (piece.empty() && ends) inHeader = false;
                else if (keepHeader) CaptureHeaderLine(m, piece);
            }
        }
        if (digesting) digest.Update(piece);
        if (writeError != 0) return;
        out.assign(piece);
        if (ends) out.append("\r\n");
        if (!file.Write(out)) writeError = GetLastError() ? GetLastError() : 112;
    });
    // A server in step says nothing more until asked: text waiting now is
    // the rest of a message whose end was not its end. A text shorter than
    // listed may be one whose rest is still on its way: a NOOP answered in
    // step tells it was whole.
    if (read && TextWaiting()) {
        ReportOutOfStep(Format(t::kTextAfterEnd, n));
        read = false;
    } else if (read && m.listed && received < m.size) {
        LogPrintf(3, t::kShorterThanListed, n, static_cast<unsigned long>(received),
                  static_cast<unsigned long>(m.size));
        Send(t::kCmdNoop);
        std::string noop;
        const Reply r = ReadStatus(noop);
        if (r == Reply::Error) ReportOutOfStep(noop);
        read = r == Reply::Ok;
    }
    // A lost or out-of-step provider is closed without QUIT whatever else
    // went wrong: no DELE of this session may take effect.
    if (!read) {
        if (created) file.Close();
        return false;
    }
    if (!created) {
        LogPrintf(-1, "%s", t::kNoTempFile);
        ReportNotStored(m.number, ErrorText(writeError));
        return false;
    }
    if (!redirect.empty()) {
        LogPrintf(2, t::kRedirection, redirect.c_str());
        router_.ResetRecipients();
        if (IsLocalAddress(redirect, true, index_, 2, kForwardedLocal, true))
            router_.AddRecipient(redirect, true, true, kKindHeader, index_, true, false);
        else
            router_.ForceRecipient(redirect, false);
    }
    const uint64_t size = file.Size();
    if (!file.Close() && writeError == 0) writeError = GetLastError() ? GetLastError() : 112;
    if (writeError != 0) {
        ReportNotStored(m.number, ErrorText(writeError));
        return false;
    }
    ReportSummary(size);
    if (makeId) m.uidl = DigestHex(digest);
    if (keepHeader) m.recipients = router_.AddressedNames();
    if (keepHeader && IsDuplicate(m)) {
        LogPrintf(1, t::kDuplicate, static_cast<long>(m.number), m.from.c_str(),
                  m.subject.c_str(), m.messageId.c_str(), m.date.c_str());
    } else {
        if (!RouteDownload(m, id, path)) {
            ReportNotStored(m.number, ErrorText(GetLastError()));
            return false;
        }
        CountCollectedMessage();
    }
    Journal(m, LocalFileTimeNow());
    m.known = true;
    return true;
}

bool Pop3ClientSession::RouteDownload(ServerMessage& m, uint32_t id, const std::string& path) {
    auto done = m.uidl.empty() ? partial_.end() : partial_.find(m.uidl);
    if (done != partial_.end()) {
        // A crash came between naming this message's copies: those users
        // have theirs, only the others get it now.
        LogPrintf(1, t::kCopiesFinished, m.uidl.c_str());
        if (router_.LeaveMissingLocalCopies(done->second) == 0) {
            partial_.erase(done);
            return true;
        }
    }
    if (!m.uidl.empty()) {
        // Every copy keeps the download's number: after a crash the
        // mailboxes tell whose copies were made.
        std::vector<std::string> users;
        for (const Recipient& r : router_.Recipients())
            if (!r.remote && r.valid && !r.list) users.push_back(r.name);
        JournalPendingUidl(server_, id, LocalFileTimeNow(), m.uidl, users);
    }
    // Every copy is written first and all are named together, so a crash
    // leaves each user's copy either made or not, and the journal says
    // which users were to have one.
    NamingBatch batch;
    bool ok = RouteFile(router_, path);
    if (ok) {
        ok = batch.Name();
    } else {
        LastErrorKeeper keep;
        batch.Discard();
    }
    if (ok && done != partial_.end()) partial_.erase(done);
    return ok;
}

bool Pop3ClientSession::IsDuplicate(const ServerMessage& m) const {
    // Without a Message-Id two messages cannot be told to be the same one.
    if (m.messageId.empty()) return false;
    for (const ServerMessage& other : table_) {
        if (&other == &m) break;
        if (!other.downloadedNow) continue;
        if (other.from == m.from && other.subject == m.subject &&
            other.messageId == m.messageId && other.date == m.date &&
            other.recipients == m.recipients)
            return true;
    }
    return false;
}

void Pop3ClientSession::Journal(const ServerMessage& m, uint64_t firstTime) {
    if (!m.uidl.empty()) JournalRoutedUidl(server_, firstTime, m.uidl);
}

void Pop3ClientSession::TooBigNotice(const ServerMessage& m) {
    const std::string text = Format(t::kTooBigText, server_.Name.c_str(), static_cast<long>(m.size));
    LogPrintf(1, t::kTooBig, static_cast<unsigned long>(m.number), static_cast<unsigned long>(m.size));
    Router notice(settings_->DefaultUser, t::kDaemonSender, true);
    notice.DeliverText(t::kTooBigSubject, text);
    StatusPrintf(t::kStatusTooBig, static_cast<int>(m.number), static_cast<long>(m.size));
}

void Pop3ClientSession::QueryNotice(ServerMessage& m, const std::string& rule,
                                    const std::vector<std::string>& lines) {
    m.known = true;
    m.queried = true;
    if (router_.Recipients().empty())
        router_.AddRecipient(settings_->DefaultUser, false, true, kKindEnvelope, 0, true, true);
    router_.SetSender(t::kDaemonSender);
    const std::string format = InsertsToPrintf(StringTableText(t::kStrQueryText));
    const std::string size = SizeText(m.size);
    char text[kNoticeMax + 1];
    std::snprintf(text, sizeof text, format.c_str(), size.c_str(), server_.Name.c_str(),
                  rule.c_str(), static_cast<int>(settings_->QueryDownloadDelay));
    router_.RedirectInvalidRecipients(true);
    ComposedMessage notice;
    notice.subject = Format(t::kQuerySubject, static_cast<int>(server_.ServerID), m.uidl.c_str());
    notice.text = text;
    notice.lines = &lines;
    router_.DeliverText(notice);
    StatusPrintf(t::kStatusQuery, static_cast<int>(m.number), rule.c_str());
    // Remembered now: a session that ends early must not ask again.
    Journal(m, AddFileTimeDays(LocalFileTimeNow(), settings_->QueryDownloadDelay));
}

void Pop3ClientSession::AutoDeletedNotice(const std::string& rule,
                                          const std::vector<std::string>& lines) {
    if (router_.Recipients().empty())
        router_.AddRecipient(settings_->DefaultUser, false, true, kKindEnvelope, 0, true, true);
    router_.SetSender(t::kDaemonSender);
    router_.RedirectInvalidRecipients(true);
    ComposedMessage notice;
    notice.subject = t::kAutoDeletedSubject;
    notice.text = Format(t::kAutoDeletedText, server_.Name.c_str(), rule.c_str());
    notice.lines = &lines;
    router_.DeliverText(notice);
}

}  // namespace qelta
