// Pop3ClientSession - connecting, the conversation's state machine, the
// UIDL step and the end of a session. Message processing is in
// Pop3Download.cpp.
#include "clients/Pop3ClientSession.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include <sys/ioctl.h>

#include "clients/FileTime.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/Pop3Replies.h"
#include "clients/RetrievalRequests.h"
#include "clients/UidlStore.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "servers/Md5.h"

namespace qelta {

namespace t = pop3c_text;

namespace {

constexpr int32_t kLingerSeconds = 5;

// There is no RPA security package on this platform: AUTH RPA fails as it
// does where the security library is missing.
bool InitialiseRpa() {
    LogPrintf(-1, "%s", t::kRpaNoDll);
    return false;
}

bool SameNoCaseAscii(const std::string& a, const char* b) {
    size_t i = 0;
    for (; b[i] != '\0'; ++i)
        if (i >= a.size() || std::tolower(static_cast<unsigned char>(a[i])) !=
                                 std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size();
}

}  // namespace

void RunPop3ClientSession(int serverIndex, int connection) {
    Pop3ClientSession session(serverIndex, GetSettings(), connection);
    session.Run();
}

Pop3ClientSession::Pop3ClientSession(int serverIndex,
                                     std::shared_ptr<const ServerSettings> settings, int connection)
    : index_(serverIndex),
      connection_(connection),
      settings_(std::move(settings)),
      server_(settings_->MailServers.at(static_cast<size_t>(serverIndex))) {
    demon_ = server_.RoutingMethod == 1 && server_.UseDemonExtensions != 0;
    leave_ = server_.LeaveMailOnServer != 0;
}

Pop3ClientSession::~Pop3ClientSession() = default;

bool Pop3ClientSession::Run() {
    if (Connect()) {
        Converse();
        End();
    }
    if (socket_) socket_->Close();
    rules_.clear();
    stored_.clear();
    LogPrintf(1, "%s", t::kEnded);
    return successful_;
}

bool Pop3ClientSession::Connect() {
    const int id = static_cast<int>(server_.ServerID);
    socket_ = std::make_unique<Socket>();
    // The SOCKS switch is that of the connection in use.
    const bool useSocks = connection_ >= 0 &&
                          static_cast<uint32_t>(connection_) < ConnectionCount() &&
                          settings_->Connections[static_cast<size_t>(connection_)].UseSOCKSServer != 0;
    if (!socket_->Create(static_cast<int32_t>(settings_->ClientSocketTimeout), useSocks)) {
        const std::string err = socket_->LastErrorText();
        LogPrintf(-1, t::kNoSocket, err.c_str());
        AdminAlert(false, t::kStrConnectionProblem, t::kStrNoSocket, server_.Name.c_str(), id,
                   err.c_str());
        return false;
    }
    socket_->SetLinger(kLingerSeconds);
    if (!socket_->BindAny()) {
        const std::string err = socket_->LastErrorText();
        LogPrintf(-1, t::kNoBind, err.c_str());
        AdminAlert(false, t::kStrConnectionProblem, t::kStrNoBind, server_.Name.c_str(), id,
                   err.c_str());
        return false;
    }
    const uint32_t tries = settings_->ConnectionRetryCount == 0 ? 1 : settings_->ConnectionRetryCount;
    const uint16_t port = static_cast<uint16_t>(server_.Pop3Port);
    bool connected = false;
    for (uint32_t i = 0; i < tries && !connected; ++i) {
        GetClock().SleepMs(settings_->PostConnectDelay);
        LogPrintf(3, t::kTryConnect, server_.Pop3Server.c_str(), static_cast<int>(port));
        connected = socket_->ConnectByName(server_.Pop3Server, port);
        if (!connected) LogPrintf(-1, t::kConnectRetry, socket_->LastErrorText().c_str());
    }
    if (!connected) {
        const std::string err = socket_->LastErrorText();
        LogPrintf(-1, t::kConnectFailed, server_.Pop3Server.c_str(), static_cast<int>(port),
                  err.c_str());
        AdminAlert(true, t::kStrConnectionProblem, t::kStrNoConnect, server_.Name.c_str(), id,
                   err.c_str());
        StatusPrintf(t::kStatusConnectFailed, server_.Name.c_str(),
                     static_cast<long>(socket_->LastError()));
        return false;
    }
    StatusPrintf(t::kStatusConnected, server_.Name.c_str());
    if (!ImplicitTls()) return false;
    if (SameNoCaseAscii(server_.Pop3UserId, "*RPA") && !InitialiseRpa()) {
        LogPrintf(-1, "%s", t::kRpaInitFailed);
        AdminAlert(false, t::kStrConnectionProblem, t::kStrRpaProblem, server_.Name.c_str(), id);
        return false;
    }
    // A damaged store is reported, set aside and treated as empty.
    ReadUidlFile(server_, stored_);
    MergeUidlJournal(server_, LocalFileTimeNow(), stored_, &partial_);
    if (leave_) {
        LoadDownloadRules(rules_);
        if (server_.MaxDownloadSize != 0) AddDefaultSizeRule(rules_, server_.MaxDownloadSize * 1024);
    }
    return true;
}

void Pop3ClientSession::Converse() {
    std::string reply;
    while (state_ != State::Lost && state_ != State::Quit) {
        const Reply r = ReadStatus(reply);
        if (r == Reply::Lost) return;
        if (r == Reply::Error) {
            // Left in its state: no QUIT after a refused USER or PASS.
            ReportError(reply, t::kStatusError);
            return;
        }
        Dispatch(reply);
    }
}

void Pop3ClientSession::Dispatch(const std::string& reply) {
    // What each state does with an accepted reply.
    struct Entry {
        State state;
        Handler handler;
    };
    static const Entry kTable[] = {
        {State::Greeting, &Pop3ClientSession::OnGreeting},
        {State::UserSent, &Pop3ClientSession::OnUserSent},
        {State::LoginDone, &Pop3ClientSession::OnLoginDone},
        {State::List, &Pop3ClientSession::OnList},
        {State::Uidl, &Pop3ClientSession::OnUidl},
        {State::Messages, &Pop3ClientSession::OnMessages},
    };
    for (const Entry& e : kTable)
        if (e.state == state_) {
            (this->*e.handler)(reply);
            return;
        }
    state_ = State::Lost;
}

void Pop3ClientSession::End() {
    if (state_ != State::Quit) {
        StatusPrintf(t::kStatusDisconnected, server_.Name.c_str());
        return;
    }
    LogPrintf(3, "%s", t::kSentQuit);
    std::string reply;
    bool tooLong = false;
    const bool quitOk = Send(t::kCmdQuit) && RecvReplyLine(reply, tooLong) && !tooLong &&
                        ClassifyStatus(reply) == StatusKind::Ok;
    // Deletes take effect only when the server has accepted QUIT: until
    // then a deleted message is still there and must stay recorded.
    if (!quitOk)
        for (ServerMessage& m : table_) m.deleted = false;
    // Without leaving mail there, the store is kept only for messages the
    // provider has not deleted: their DELE is tried again next time.
    bool undeleted = false;
    for (const ServerMessage& m : table_) undeleted = undeleted || (m.known && !m.deleted);
    if (leave_ || ((deleteRefused_ || !quitOk) && undeleted)) {
        if (uidlDone_ && WriteUidlFile(server_, stored_, table_)) DeleteUidlJournal(server_);
        if (leave_ && successful_) FinishRetrievalRequests(server_);
    } else if (successful_ && quitOk) {
        DeleteUidlFile(server_);
    }
    StatusPrintf(t::kStatusLoggedOff, server_.Name.c_str());
}

// --- State handlers ---

void Pop3ClientSession::OnGreeting(const std::string&) {
    if (!StartTlsAfterGreeting()) return;
    LogPrintf(3, "%s", t::kSendingUser);
    Send(Format(t::kCmdUser, server_.Pop3UserId.c_str()));
    state_ = State::UserSent;
}

void Pop3ClientSession::OnUserSent(const std::string&) {
    LogPrintf(3, "%s", t::kSendingPass);
    // Sent untraced: the trace and every alert show only the masked form.
    Socket::Trace(TracePop3Client, 0, '>', t::kCmdPassMasked);
    const std::string pass = Format(t::kCmdPass, server_.Pop3Password.c_str());
    socket_->SendText(pass, TraceNone, 0);
    lastCommand_ = t::kCmdPassMasked;
    state_ = State::LoginDone;
}

void Pop3ClientSession::OnLoginDone(const std::string&) {
    StatusPrintf(t::kStatusLoggedOn, server_.Name.c_str());
    LogPrintf(3, "%s", t::kSendingStat);
    Send(t::kCmdStat);
    std::string reply;
    if (ReadInline(t::kStatusErrorStat, reply) != Reply::Ok) return;
    uint64_t count = 0;
    // A count that cannot be read is left to LIST, like one too big to be real.
    const bool readable = ParseStatCount(reply, count);
    if (!readable) count = UINT64_MAX;
    LogPrintf(3, t::kMessageCount, static_cast<unsigned long>(readable ? count : 0));
    if (count == 0) {
        StatusPrintf(t::kStatusNoMessages, server_.Name.c_str());
        successful_ = true;   // nothing waiting is a finished collection too
        state_ = State::Quit;
        return;
    }
    // A count too big to be real only makes us ask for the listing.
    const bool bounded = count <= kMaxStatEntries;
    if (!readable) count = 0;
    if (bounded) {
        table_.resize(count);
        for (size_t i = 0; i < table_.size(); ++i) table_[i].number = static_cast<int32_t>(i + 1);
    }
    StatusPrintf(t::kStatusMessages, static_cast<long>(count), server_.Name.c_str());
    Send(t::kCmdNoop);
    if (!bounded || server_.MaxDownloadSize != 0 || RulesTestSize(rules_))
        state_ = State::List;
    else if (settings_->FastestConnection != 0)
        state_ = State::Uidl;
    else
        state_ = State::List;
}

void Pop3ClientSession::OnList(const std::string&) {
    LogPrintf(3, "%s", t::kSendingList);
    Send(t::kCmdList);
    std::string reply;
    if (ReadInline(t::kStatusErrorList, reply, false) != Reply::Ok) return;
    std::vector<ServerMessage> listed;
    const bool read = ReadLines(kListingCap, "LIST", [&](std::string_view line) {
        int32_t number = 0;
        uint32_t size = 0;
        if (listed.size() >= kMaxTableEntries || !ParseListLine(line, number, size)) return;
        ServerMessage m;
        m.number = number;
        m.size = size;
        m.listed = true;
        listed.push_back(std::move(m));
    });
    if (!read) return;
    table_ = std::move(listed);
    Send(t::kCmdNoop);
    state_ = State::Uidl;
}

void Pop3ClientSession::OnUidl(const std::string&) {
    UidlStep();
    if (state_ != State::Uidl) return;
    Send(t::kCmdNoop);
    state_ = State::Messages;
}

void Pop3ClientSession::OnMessages(const std::string&) {
    for (ServerMessage& m : table_) {
        // Shutdown stops between messages: what is done so far is kept
        // and its deletes are committed by QUIT.
        if (ShuttingDown()) {
            state_ = State::Quit;
            return;
        }
        if (!ProcessMessage(m)) return;
    }
    LogPrintf(1, "%s", t::kFinished);
    successful_ = true;
    state_ = State::Quit;
}

// --- UIDL step ---

void Pop3ClientSession::UidlStep() {
    // Without stored ids and without leaving mail there would be nothing to
    // compare; UIDLs are still fetched when the server has them, so that
    // each routed message can be journalled before its DELE.
    const bool needed = !stored_.empty() || leave_;
    const uint64_t now = LocalFileTimeNow();
    LogPrintf(3, "%s", t::kSendingUidl);
    Send(t::kCmdUidl);
    std::string reply;
    const Reply r = ReadStatus(reply);
    if (r == Reply::Lost) return;
    std::unordered_map<int32_t, size_t> byNumber;
    for (size_t i = 0; i < table_.size(); ++i) byNumber.emplace(table_[i].number, i);
    std::unordered_map<std::string, size_t> storedIds;
    for (size_t i = 0; i < stored_.size(); ++i) storedIds.emplace(stored_[i].uidl, i);
    auto match = [&](int32_t number, const std::string& uidl) {
        auto it = byNumber.find(number);
        if (it == byNumber.end()) return;
        ServerMessage& m = table_[it->second];
        m.uidl = uidl.substr(0, 100);
        auto s = storedIds.find(m.uidl);
        if (s == storedIds.end()) return;
        m.known = true;
        LogPrintf(3, t::kAlreadyDownloaded, static_cast<long>(number), m.uidl.c_str());
        if (FileTimeAgeReached(now, stored_[s->second].firstTime, server_.LeaveMailOnServer))
            m.deletePending = true;
    };
    if (r == Reply::Error) {
        LogPrintf(1, "%s", t::kUidlUnsupported);
        // Not needed now: each message's id is made from its download
        // instead, the same digest TOP would give, for the journal.
        idsFromDownload_ = !needed;
        if (needed) {
            for (ServerMessage& m : table_) {
                LogPrintf(2, t::kTopInsteadOfUidl, static_cast<int>(m.number));
                SendCommand(t::kCmdTop, m.number);
                std::string top;
                if (ReadInline(t::kStatusErrorTop, top) != Reply::Ok) return;
                Md5 digest;
                bool status = false;
                if (!ReadPieces(TopCap(m.listed, m.size), "TOP", [&](std::string_view piece, bool first, bool) {
                        if (first) status = IsStatusLine(piece);
                        if (!status) digest.Update(piece);
                    }))
                    return;
                const std::string hex = DigestHex(digest);
                LogPrintf(3, t::kFakeUidl, hex.c_str());
                match(m.number, hex);
            }
        }
    } else {
        if (!ReadLines(kListingCap, "UIDL", [&](std::string_view line) {
                int32_t number = 0;
                std::string uidl;
                if (ParseNumberedLine(line, number, uidl)) match(number, uidl);
            }))
            return;
    }
    ApplyRetrievalRequests(server_, table_);
    DelayedDeletes();
    if (state_ != State::Uidl) return;
    uidlDone_ = true;
}

std::string DigestHex(Md5& digest) {
    std::string hex;
    for (uint8_t b : digest.Final()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

void Pop3ClientSession::DelayedDeletes() {
    for (ServerMessage& m : table_) {
        if (!m.deletePending) continue;
        LogPrintf(3, t::kDelayedDelete, static_cast<long>(m.number), m.uidl.c_str());
        StatusPrintf(t::kStatusDelayDelete, static_cast<int>(m.number));
        SendCommand(t::kCmdDele, m.number);
        std::string reply;
        const Reply r = ReadStatus(reply);
        if (r == Reply::Lost) return;
        if (r == Reply::Error) {
            // Known already: tried again next session, and the rest goes on.
            DeleteRefused(m, reply);
            continue;
        }
        m.deleted = true;
    }
}

// --- I/O ---

bool Pop3ClientSession::Send(const std::string& text) {
    lastCommand_ = text;
    return socket_->SendText(text, TracePop3Client, 0);
}

bool Pop3ClientSession::SendCommand(const char* fmt, int number) {
    return Send(Format(fmt, number));
}

bool Pop3ClientSession::RecvPiece() {
    const uint32_t seconds = settings_->ClientSocketTimeout;
    // The time-out covers a whole piece, as it does a whole line elsewhere.
    if (seconds > 0) socket_->SetReadDeadline(seconds * 1000u);
    bool ok = true;
    while (ok && !splitter_.Ready()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        ok = socket_->Buffered(data, size);
        if (ok) socket_->Take(splitter_.Feed(std::string_view(reinterpret_cast<const char*>(data), size)));
    }
    if (seconds > 0) socket_->SetReadDeadline(0);
    return ok;
}

bool Pop3ClientSession::RecvReplyLine(std::string& reply, bool& tooLong) {
    reply.clear();
    tooLong = false;
    for (;;) {
        if (!RecvPiece()) return false;
        // Only the first piece is kept: the rest of a line that long is
        // not a reply anyway.
        if (splitter_.First()) reply = splitter_.Piece();
        else tooLong = true;
        const bool ends = splitter_.Ends();
        splitter_.Next();
        if (ends) break;
    }
    Socket::Trace(TracePop3Client, 0, '<', reply);
    return true;
}

Pop3ClientSession::Reply Pop3ClientSession::ReadStatus(std::string& reply) {
    bool tooLong = false;
    if (!RecvReplyLine(reply, tooLong)) {
        ReportLost();
        return Reply::Lost;
    }
    if (tooLong) {
        ReportOutOfStep(FormatBounded(200, t::kTooLongReply, "a status line"));
        return Reply::Lost;
    }
    switch (ClassifyStatus(reply)) {
        case StatusKind::Ok: return Reply::Ok;
        case StatusKind::Refused: return Reply::Error;
        case StatusKind::OutOfStep: break;
    }
    ReportOutOfStep(reply);
    return Reply::Lost;
}

Pop3ClientSession::Reply Pop3ClientSession::ReadInline(const char* statusFormat,
                                                       std::string& reply, bool alert) {
    const Reply r = ReadStatus(reply);
    if (r != Reply::Error) return r;
    if (alert) {
        ReportError(reply, statusFormat);
    } else {
        LogPrintf(0, t::kReceivedError, reply.c_str());
        LogPrintf(0, "%s", t::kClosingOnError);
        StatusPrintf(statusFormat, reply.c_str());
    }
    state_ = State::Quit;
    return Reply::Error;
}

bool Pop3ClientSession::TextWaiting() {
    auto kernelHolds = [this] {
        // Over TLS the kernel's bytes may be the protocol's own records.
        if (socket_->TlsActive()) return false;
        int waiting = 0;
        return ::ioctl(socket_->Handle(), FIONREAD, &waiting) == 0 && waiting > 0;
    };
    if (splitter_.AwaitingLf() && (socket_->Unread() > 0 || kernelHolds())) {
        // The LF of the end line's CR LF is not text of its own.
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (socket_->Buffered(data, size) && size > 0 && data[0] == '\n') socket_->Take(1);
        splitter_.LfSeen();
    }
    return socket_->Unread() > 0 || kernelHolds();
}

void Pop3ClientSession::ReportOutOfStep(const std::string& reply) {
    const std::string shown = FormatBounded(200, t::kOutOfStepReply, reply.c_str());
    AdminAlert(false, t::kStrClientProblem, t::kStrReceivedError, server_.Name.c_str(),
               static_cast<int>(server_.ServerID), shown.c_str(), lastCommand_.c_str());
    LogPrintf(0, t::kOutOfStep, reply.c_str());
    LogPrintf(0, "%s", t::kClosingOnError);
    StatusPrintf(t::kStatusOutOfStep, reply.c_str());
    // Closed without QUIT: no DELE of this session takes effect.
    state_ = State::Lost;
}

void Pop3ClientSession::ReportError(const std::string& reply, const char* statusFormat) {
    AdminAlert(false, t::kStrClientProblem, t::kStrReceivedError, server_.Name.c_str(),
               static_cast<int>(server_.ServerID), reply.c_str(), lastCommand_.c_str());
    LogPrintf(0, t::kReceivedError, reply.c_str());
    LogPrintf(0, "%s", t::kClosingOnError);
    StatusPrintf(statusFormat, reply.c_str());
}

void Pop3ClientSession::ReportLost(const char* statusFormat) {
    const std::string err = socket_->LastErrorText();
    AdminAlert(false, t::kStrClientProblem, t::kStrClosedUnexpectedly, server_.Name.c_str(),
               static_cast<int>(server_.ServerID), err.c_str());
    LogPrintf(0, "%s", t::kClosedUnexpectedly);
    StatusPrintf(statusFormat, err.c_str());
    state_ = State::Lost;
}

void Pop3ClientSession::ReportNotStored(int32_t number, const std::string& why) {
    LogPrintf(-1, t::kNotStored, static_cast<int>(number), why.c_str());
    const std::string reply = Format(t::kNotStoredReply, why.c_str());
    AdminAlert(false, t::kStrClientProblem, t::kStrReceivedError, server_.Name.c_str(),
               static_cast<int>(server_.ServerID), reply.c_str(), lastCommand_.c_str());
    StatusPrintf(t::kStatusNotStored, why.c_str());
    state_ = State::Quit;
}

}  // namespace qelta
