// Pop3Download - what the POP3 client does with each listed message: the
// size check, the download rules, "*ENV", downloading into PopIn.Tmp,
// duplicate removal, routing, and DELE once the message is safe here.
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "clients/FileTime.h"
#include "clients/Pop3ClientSession.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/Pop3Replies.h"
#include "clients/UidlStore.h"
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/StatusHistory.h"
#include "core/StringTable.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/AddressLookups.h"
#include "router/RouterHooks.h"
#include "servers/Md5.h"
#include "store/UniqueId.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr size_t kNoticeMax = 1000;

bool BeginsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
    char buf[1200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Keeps the four header lines duplicate detection compares.
void CaptureHeaderLine(ServerMessage& m, std::string_view line) {
    if (BeginsNoCase(line, "Subject:")) m.subject.assign(line);
    else if (BeginsNoCase(line, "From:")) m.from.assign(line);
    else if (BeginsNoCase(line, "Message-Id:")) m.messageId.assign(line);
    else if (BeginsNoCase(line, "Date:")) m.date.assign(line);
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
    return ReadInline(t::kStatusErrorDele, reply) == Reply::Ok;
}

bool Pop3ClientSession::SendEnv(ServerMessage& m) {
    LogPrintf(2, t::kSendingEnv, static_cast<int>(m.number));
    SendCommand(t::kCmdEnv, m.number);
    std::string reply;
    if (!socket_->RecvLine(reply, TracePop3Client, 0)) {
        ReportLost();
        return false;
    }
    if (IsUnsupportedReply(reply)) {
        LogPrintf(0, "%s", t::kNoDemon);
        demon_ = false;
        return true;
    }
    if (IsErrorReply(reply)) {
        ReportError(reply, t::kStatusErrorEnv);
        state_ = State::Quit;
        return false;
    }
    int lineNo = 0;
    std::string recipient;
    if (!ReadLines([&](std::string_view line) {
            if (lineNo++ == 3) recipient.assign(line);
        }))
        return false;
    if (!recipient.empty()) {
        LogPrintf(3, t::kDemonRecipient, recipient.c_str());
        router_.AddRecipient(recipient, false, true, kKindEnvelope, index_, true, false);
    }
    return true;
}

bool Pop3ClientSession::FetchHeader(ServerMessage& m, std::vector<std::string>& lines) {
    LogPrintf(2, t::kSendingTop, static_cast<int>(m.number));
    SendCommand(t::kCmdTop, m.number);
    std::string reply;
    if (ReadInline(t::kStatusErrorTop, reply) != Reply::Ok) return false;
    return ReadLines([&](std::string_view line) {
        router_.ProcessHeaderLine(line, index_, demon_);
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
    std::string out;
    // Lines are read to the end even after a failed write, so the reason
    // reported is the store's and the conversation stays in step.
    const bool read = ReadLines([&](std::string_view line) {
        router_.ProcessHeaderLine(line, index_, demon_);
        if (makeId && (inHeader || bodyLines++ == 0) && !IsStatusLine(line)) digest.Update(line);
        if (inHeader) {
            if (line.empty()) inHeader = false;
            else if (keepHeader) CaptureHeaderLine(m, line);
        }
        if (writeError != 0) return;
        out.assign(line);
        out.append("\r\n");
        if (!file.Write(out)) writeError = GetLastError() ? GetLastError() : 112;
    });
    if (!created) {
        LogPrintf(-1, "%s", t::kNoTempFile);
        ReportNotStored(m.number, ErrorText(writeError));
        return false;
    }
    if (!read) {
        file.Close();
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
        const uint64_t now = LocalFileTimeNow();
        if (!m.uidl.empty()) {
            // Every copy keeps the download's number: after a crash the
            // mailboxes tell whether this message was routed.
            std::vector<std::string> users;
            for (const Recipient& r : router_.Recipients())
                if (!r.remote && r.valid && !r.list) users.push_back(r.name);
            JournalPendingUidl(server_, id, now, m.uidl, users);
        }
        if (!RouteFile(router_, path)) {
            ReportNotStored(m.number, ErrorText(GetLastError()));
            return false;
        }
    }
    Journal(m, LocalFileTimeNow());
    m.known = true;
    return true;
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
    const std::string text = Printf(t::kTooBigText, server_.Name.c_str(), static_cast<long>(m.size));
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
    notice.subject = Printf(t::kQuerySubject, static_cast<int>(server_.ServerID), m.uidl.c_str());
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
    notice.text = Printf(t::kAutoDeletedText, server_.Name.c_str(), rule.c_str());
    notice.lines = &lines;
    router_.DeliverText(notice);
}

}  // namespace qelta
