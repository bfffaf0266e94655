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
// alert. The password is never traced or shown.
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
    // Reads one reply of a command sent inline; Error and Lost are reported
    // (statusFormat names the command) and set the state.
    Reply ReadInline(const char* statusFormat, std::string& reply, bool alert = true);
    // Lines up to "." (dot-unstuffed); false (state lost) on a failed read.
    template <typename Fn>
    bool ReadLines(Fn&& onLine);
    void ReportError(const std::string& reply, const char* statusFormat);
    void ReportLost(const char* statusFormat = pop3c_text::kStatusFailure);
    void ReportNotStored(int32_t number, const std::string& why);

    // UIDL step.
    void UidlStep();
    void GenerateUidls();
    void MatchUidl(int32_t number, const std::string& uidl, uint64_t now);
    void DelayedDeletes();

    // Messages.
    bool ProcessMessage(ServerMessage& m);
    bool SendEnv(ServerMessage& m);
    bool FetchHeader(ServerMessage& m, std::vector<std::string>& lines);
    bool Download(ServerMessage& m, const std::string& redirect);
    bool DeleteNow(ServerMessage& m);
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
    State state_ = State::Greeting;
    std::string lastCommand_;
    bool demon_ = false;          // Demon extensions in use
    bool leave_ = false;          // mail is left on the server
    bool uidlDone_ = false;
    bool idsFromDownload_ = false;   // no UIDL: ids are digests of the downloads
    bool successful_ = false;
    std::vector<UidlEntry> stored_;
    std::vector<ServerMessage> table_;
    DownloadRuleList rules_;
    Router router_;
};

template <typename Fn>
inline bool Pop3ClientSession::ReadLines(Fn&& onLine) {
    std::string line;
    for (;;) {
        if (!socket_->RecvLine(line, TracePop3Client, 0)) {
            ReportLost();
            return false;
        }
        std::string_view text;
        if (!Unstuff(line, text)) return true;
        onLine(text);
    }
}

}  // namespace qelta
