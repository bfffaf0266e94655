// SmtpClientThread - the SMTP client's thread and its contract with the cycle.
//
// The thread takes SmtpClientBusy without waiting (one client at a time) and
// SmtpQueueLock within 5 s (the queue browser holds it while it works), finds
// whether anything in the queue may go over this connection, connects to the
// connection's SMTP servers in turn and hands the conversation to
// SmtpClientSession. Whatever happens it posts WM_CLIENT_DONE (0) at the end.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clients/ClientThreadEnd.h"
#include "clients/MailClients.h"
#include "clients/SentFiles.h"
#include "clients/SkiffClient.h"
#include "clients/SmtpClientSession.h"
#include "clients/SmtpClientTexts.h"
#include "clients/SmtpMessageText.h"
#include "clients/SmtpQueue.h"
#include "clients/SmtpWorkList.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"
#include "net/Socket.h"
#include "net/Tls.h"
#include "platform/Clock.h"
#include "platform/HostPort.h"
#include "store/Mailbox.h"

namespace qelta {

namespace text = smtp_client_text;

namespace {

constexpr uint32_t kQueueLockWaitMs = 5000;
constexpr uint32_t kQueueLockPollMs = 50;
constexpr int32_t kLingerSeconds = 5;
constexpr uint16_t kDefaultSmtpPort = 25;
constexpr uint32_t kAlertConnection = 257;
constexpr uint32_t kAlertNoSocket = 259;
constexpr uint32_t kAlertNoBind = 260;
constexpr uint32_t kAlertNoConnect = 261;
constexpr uint32_t kAlertSubjectProblem = 258;
constexpr uint32_t kAlertStalled = 219;
// SmtpSecurity values; any other is taken as STARTTLS, never as clear text.
constexpr uint32_t kSecurityNone = 0;
constexpr uint32_t kSecurityImplicitTls = 2;

// SmtpQueueLock within the wait; it is a plain mutex, so it is polled.
bool TakeQueueLock() { return LockWithin(SmtpQueueLock(), kQueueLockWaitMs, kQueueLockPollMs); }

// "host" or "host:port"; a port that is not 1-65535 is the default. An
// IPv6 address is written "[2001:db8::25]:587", or bare without a port.
bool Connect(Socket& socket, const ServerSettings& s, const ConnectionConfig& connection,
             std::string& connectedHost) {
    // 0 passes would be no attempt at all: at least one is made, as the
    // POP3 client does.
    const uint32_t passes = s.ConnectionRetryCount == 0 ? 1 : s.ConnectionRetryCount;
    uint32_t error = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (const std::string& entry : connection.SMTPServers) {
            if (entry.empty()) continue;
            std::string host;
            uint16_t port = kDefaultSmtpPort;
            port = kDefaultSmtpPort;
            SplitHostPort(entry, host, port);
            LogPrintf(3, text::kTrying, host.c_str(), port);
            if (socket.ConnectByName(host, port)) {
                connectedHost = host;
                LogPrintf(3, text::kConnected);
                StatusPrintf(text::kStatusConnected, host.c_str());
                return true;
            }
            error = socket.LastError();
            LogPrintf(0, text::kConnectFailed, host.c_str(), port, socket.LastErrorText().c_str());
            if (ShuttingDown()) break;
        }
        if (ShuttingDown()) break;
        GetClock().SleepMs(s.PostConnectDelay);
    }
    // No attempt got as far as an error (a shutdown came first): say so,
    // never "completed successfully".
    if (error == 0) error = kErrorGenFailure;
    const std::string errorText = ErrorText(error);
    AdminAlert(true, kAlertConnection, kAlertNoConnect, errorText.c_str());
    LogPrintf(-1, text::kNoConnect, errorText.c_str());
    StatusPrintf(text::kStatusNoConnect, static_cast<long>(error));
    return false;
}

// One connection's conversation, taking its files from the run's list;
// connected() is called once the provider has answered.
void SendOverOneConnection(int connection, const ServerSettings& s,
                           const std::shared_ptr<SmtpWorkList>& work,
                           const std::function<void()>& connected) {
    const ConnectionConfig& conn = s.Connections[static_cast<size_t>(connection)];
    Socket socket;
    if (!socket.Create(static_cast<int32_t>(s.ClientSocketTimeout), conn.UseSOCKSServer != 0)) {
        const std::string error = socket.LastErrorText();
        LogPrintf(-1, text::kNoSocket, error.c_str());
        AdminAlert(false, kAlertConnection, kAlertNoSocket, error.c_str());
        return;
    }
    if (!socket.BindAny()) {
        const std::string error = socket.LastErrorText();
        LogPrintf(-1, text::kNoBind, error.c_str());
        AdminAlert(false, kAlertConnection, kAlertNoBind, error.c_str());
        return;
    }
    socket.SetLinger(kLingerSeconds);
    std::string host;
    if (!Connect(socket, s, conn, host)) return;

    TlsClientOptions tls;
    tls.host = host;
    tls.verify = conn.SmtpTlsNoVerify == 0;
    tls.caFile = s.TlsCAFile;
    if (conn.SmtpSecurity == kSecurityImplicitTls && !socket.StartTlsClient(tls)) {
        // Port 465: TLS from the first byte, or nothing at all.
        const std::string error = host + ": " + socket.LastErrorText();
        AdminAlert(true, kAlertConnection, kAlertNoConnect, error.c_str());
        LogPrintf(-1, text::kNoConnect, error.c_str());
        StatusPrintf(text::kStatusNoConnect, static_cast<long>(socket.LastError()));
        return;
    }
    if (connected) connected();

    SmtpClientConfig config;
    config.queueDir = OutQueueDir();
    config.filters = conn.DomainFilters;
    config.heloName = HeloName(s);
    config.transmitNames = TransmitNames(s.Transmit);
    config.maxQueueDays = s.MaxQueueDays;
    config.work = work;
    config.starttls = conn.SmtpSecurity != kSecurityNone && conn.SmtpSecurity != kSecurityImplicitTls;
    config.tls = tls;
    config.authUser = conn.SmtpAuthUser;
    config.authPassword = conn.SmtpAuthPassword;
    config.authWithoutTls = conn.SmtpAuthWithoutTLS != 0;
    SmtpClientSession session(socket, std::move(config));
    session.Run();
    socket.Close();
}

// Everything between taking the locks and releasing them.
void SendQueue(int connection, const ServerSettings& s) {
    const ConnectionConfig& conn = s.Connections[static_cast<size_t>(connection)];
    bool anyServer = false;
    for (const std::string& entry : conn.SMTPServers) anyServer = anyServer || !entry.empty();
    if (!anyServer) {
        LogPrintf(1, text::kNoServers);
        return;
    }
    if (conn.SMTPServers.front().front() == '\\') {
        // That queue goes to a second installation by file transfer.
        SkiffSend(connection);
        return;
    }
    const std::string queueDir = OutQueueDir();
    SentFiles::ClearLeftovers(queueDir);
    std::vector<std::string> files = SendableQueueFiles(queueDir, conn.DomainFilters);
    if (files.empty()) {
        LogPrintf(2, text::kQueueEmpty);
        return;
    }
    GetClock().SleepMs(s.PostConnectDelay);
    auto work = std::make_shared<SmtpWorkList>(queueDir, conn.DomainFilters, std::move(files));
    // More connections only once the first is up: a provider that cannot be
    // reached is tried, and alerted, once.
    std::vector<std::thread> more;
    SendOverOneConnection(connection, s, work, [&] {
        for (uint32_t n = 1; n < conn.SmtpConnections; ++n)
            more.emplace_back([&] { SendOverOneConnection(connection, s, work, {}); });
    });
    for (std::thread& t : more) t.join();
}

}  // namespace

namespace {

void SmtpClientWork(int connection) {
    auto settings = GetSettings();
    if (connection < 0 || static_cast<uint32_t>(connection) >= ConnectionCount()) {
        LogPrintf(-1, text::kInvalidConnection, connection, static_cast<int>(ConnectionCount()) - 1);
        return;
    }
    LogPrintf(1, text::kStarted, connection,
              settings->Connections[static_cast<size_t>(connection)].Name.c_str());
    std::unique_lock<std::recursive_mutex> busy(SmtpClientBusy(), std::try_to_lock);
    if (!busy.owns_lock()) {
        LogPrintf(1, text::kAlreadyRunning);
    } else if (!TakeQueueLock()) {
        LogPrintf(1, text::kQueueLocked);
    } else {
        // Released on every way out, an exception's too.
        std::unique_lock<std::recursive_mutex> queue(SmtpQueueLock(), std::adopt_lock);
        MaybeFailForTesting();
        SendQueue(connection, *settings);
        LogPrintf(1, text::kEnded);
    }
}

}  // namespace

void RunSmtpClient(int connection) {
    ClientThreadEnd end;
    RunClientWork("SMTP client", text::kEnded, [&] { SmtpClientWork(connection); },
                  [](const char* what) {
                      const std::string error = std::string(text::kThreadFailedAlert) + what;
                      AdminAlert(false, kAlertSubjectProblem, kAlertStalled, error.c_str(), "", "");
                  });
}

void StartSmtpClient(int connection) {
    if (!StartWorkerThread("SMTP client", [connection] { RunSmtpClient(connection); })) {
        LogPrintf(-1, text::kThreadFailed);
        PostMainWindow(WM_CLIENT_DONE, 0);
    }
}

}  // namespace qelta
