// Pop3ClientSession - one conversation with a provider's POP3 mailbox:
// log on, list, recognise what was handled before, apply the download
// rules, download and route each wanted message, delete at the provider.
//
// A state machine reads one reply per turn and dispatches on its state from
// a table; states that read their own replies send NOOP so the loop has a
// reply to read next. Reply parsing lives in Pop3Replies.h, apart from the
// socket.
//
// Nothing is deleted at the provider before it is safe here: DELE for a
// downloaded message is sent only after the message was routed and every
// file it became is on disk, and its UIDL is journalled first (UidlStore.h),
// so a session that ends without QUIT neither loses nor doubles it. A
// message that cannot be stored ends the session before its DELE, with an
// alert; a DELE the provider refuses keeps the message known for a later
// try and the session goes on. Only "+OK" accepts: a provider out of step
// with the commands, or sending more than a reply may hold, is left
// without QUIT, and a message whose end was not its end is not routed.
// The password is never traced or shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "clients/DownloadRules.h"
#include "clients/Pop3ClientTexts.h"
#include "clients/Pop3Replies.h"
#include "clients/ServerMessage.h"
#include "core/String.h"
#include "net/Socket.h"
#include "net/Tls.h"
#include "router/Router.h"

namespace qelta {

struct MailServerConfig;
struct ServerSettings;

class Md5;
// The 32 lower-case hex digits of a digest (ended by this call).
std::string DigestHex(Md5& digest);

// Collects mail server `serverIndex` (ServerSettings::MailServers) over a
// fresh connection, through SOCKS when connection `connection` says so
// (-1: directly). The caller holds Pop3ClientBusy.
void RunPop3ClientSession(int serverIndex, int connection = -1);

class Pop3ClientSession {
public:
    enum class State { Greeting, UserSent, LoginDone, List, Uidl, Messages, Lost, Quit };
    enum class Reply { Ok, Error, Lost };

    Pop3ClientSession(int serverIndex, std::shared_ptr<const ServerSettings> settings,
                      int connection = -1);
    ~Pop3ClientSession();

    // Connects, converses and ends the session; true when it finished.
    bool Run();

    // Tests: the message table as it stood at the end.
    const std::vector<ServerMessage>& Table() const { return table_; }

private:
    using Handler = void (Pop3ClientSession::*)(const std::string& reply);

    bool Connect();
    // TLS as the entry's Pop3Security asks: from the first byte right after
    // connecting, or STLS after the greeting. False when it cannot be had:
    // logged, alerted, and nothing more (no USER, no password) is sent.
    bool ImplicitTls();
    bool StartTlsAfterGreeting();
    void TlsNotStarted(const std::string& reason, State next);
    TlsClientOptions TlsOptions() const;
    void Converse();
    void Dispatch(const std::string& reply);
    void End();

    // State handlers (the reply of the last command is ok).
    void OnGreeting(const std::string& reply);
    void OnUserSent(const std::string& reply);
    void OnLoginDone(const std::string& reply);
    void OnList(const std::string& reply);
    void OnUidl(const std::string& reply);
    void OnMessages(const std::string& reply);

    // I/O helpers.
    bool Send(const std::string& text);
    bool SendCommand(const char* fmt, int number);
    // The next piece of a line into splitter_; false when the connection
    // failed (not reported).
    bool RecvPiece();
    // One line, its first kMaxReplyLine bytes (tooLong: there was more);
    // false when the connection failed (not reported).
    bool RecvReplyLine(std::string& reply, bool& tooLong);
    // One status reply. Ok; Error: a refusal, in reply, not reported yet;
    // Lost: the connection failed or the provider is out of step (reported,
    // state lost).
    Reply ReadStatus(std::string& reply);
    // Reads one reply of a command sent inline; Error and Lost are reported
    // (statusFormat names the command) and set the state.
    Reply ReadInline(const char* statusFormat, std::string& reply, bool alert = true);
    // The pieces of a multi-line reply up to "." (the first piece of each
    // line dot-unstuffed): fn(piece, first, ends). False (reported, state
    // lost) on a failed read or a reply past its cap.
    template <typename Fn>
    bool ReadPieces(const ReplyCap& cap, const char* what, Fn&& fn);
    // The lines of a multi-line reply, each cut to kMaxReplyLine bytes.
    template <typename Fn>
    bool ReadLines(const ReplyCap& cap, const char* what, Fn&& fn);
    // True when the provider sent more after the end of a message text,
    // before it was asked for anything: the end was not the real one.
    bool TextWaiting();
    void ReportError(const std::string& reply, const char* statusFormat);
    void ReportLost(const char* statusFormat = pop3c_text::kStatusFailure);
    void ReportOutOfStep(const std::string& reply);
    void ReportNotStored(int32_t number, const std::string& why);

    // UIDL step.
    void UidlStep();
    void GenerateUidls();
    void MatchUidl(int32_t number, const std::string& uidl, uint64_t now);
    void DelayedDeletes();

    // Messages.
    bool ProcessMessage(ServerMessage& m);
    bool SendEnv(ServerMessage& m);
    // TOP n 1 for the rules (bodyLines 1) or TOP n 0 for a notice; a
    // refused TOP n 0 only leaves the header unknown.
    bool FetchHeader(ServerMessage& m, std::vector<std::string>& lines, int bodyLines = 1);
    bool Download(ServerMessage& m, const std::string& redirect);
    // Routes PopIn.Tmp: every copy named together, those stored before a
    // crash left out.
    bool RouteDownload(ServerMessage& m, uint32_t id, const std::string& path);
    bool DeleteNow(ServerMessage& m);
    // A refused DELE: logged, alerted the first time in this run, and the
    // store kept for a later try.
    void DeleteRefused(const ServerMessage& m, const std::string& reply);
    void TooBigNotice(const ServerMessage& m);
    void QueryNotice(ServerMessage& m, const std::string& rule, const std::vector<std::string>& lines);
    void AutoDeletedNotice(const std::string& rule, const std::vector<std::string>& lines);
    bool IsDuplicate(const ServerMessage& m) const;
    void Journal(const ServerMessage& m, uint64_t firstTime);

    const int index_;
    const int connection_;
    std::shared_ptr<const ServerSettings> settings_;
    const MailServerConfig& server_;
    std::unique_ptr<Socket> socket_;
    Pop3LineSplitter splitter_;
    State state_ = State::Greeting;
    std::string lastCommand_;
    bool demon_ = false;          // Demon extensions in use
    bool leave_ = false;          // mail is left on the server
    bool uidlDone_ = false;
    bool idsFromDownload_ = false;   // no UIDL: ids are digests of the downloads
    bool successful_ = false;
    bool deleteRefused_ = false;     // a DELE was refused: the store keeps it
    std::vector<UidlEntry> stored_;
    // UIDLs whose copies a crash left half made: the users who have theirs.
    std::unordered_map<std::string, std::vector<std::string>> partial_;
    std::vector<ServerMessage> table_;
    DownloadRuleList rules_;
    Router router_;
};

template <typename Fn>
inline bool Pop3ClientSession::ReadPieces(const ReplyCap& cap, const char* what, Fn&& onPiece) {
    uint64_t lines = 0;
    uint64_t bytes = 0;
    for (;;) {
        if (!RecvPiece()) {
            ReportLost();
            return false;
        }
        const std::string& piece = splitter_.Piece();
        const bool first = splitter_.First();
        const bool ends = splitter_.Ends();
        if (first) Socket::Trace(TracePop3Client, 0, '<', piece);
        std::string_view text = piece;
        if (first && !Unstuff(piece, text) && ends) {
            splitter_.Next();
            return true;
        }
        bytes += piece.size() + (ends ? 2 : 0);
        if (ends) ++lines;
        if (bytes > cap.bytes || lines > cap.lines) {
            splitter_.Next();
            ReportOutOfStep(FormatBounded(200, pop3c_text::kTooLongReply, what));
            return false;
        }
        onPiece(text, first, ends);
        splitter_.Next();
    }
}

template <typename Fn>
inline bool Pop3ClientSession::ReadLines(const ReplyCap& cap, const char* what, Fn&& onLine) {
    return ReadPieces(cap, what, [&](std::string_view piece, bool first, bool) {
        if (first) onLine(piece);
    });
}

}  // namespace qelta
