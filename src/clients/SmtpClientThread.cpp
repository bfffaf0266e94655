// SmtpClientThread - the SMTP client's thread and its contract with the cycle.
#include <mutex>

#include "clients/MailClients.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/MainWindow.h"
#include "core/WorkerThreads.h"

namespace qelta {
namespace {

void SmtpClientBody(int connection) {
    (void)connection;
    std::unique_lock<std::recursive_mutex> busy(SmtpClientBusy(), std::try_to_lock);
    if (!busy.owns_lock()) {
        LogPrintf(1, "Smtp Client - Already Running\n");
    } else {
        // The outgoing queue is sent here once the SMTP client exists.
    }
    if (busy.owns_lock()) busy.unlock();
    PostMainWindow(WM_CLIENT_DONE, 0);
}

}  // namespace

void StartSmtpClient(int connection) {
    if (!StartWorkerThread("SMTP client", [connection] { SmtpClientBody(connection); })) {
        LogPrintf(-1, "Failed to start SMTP client thread\n");
        PostMainWindow(WM_CLIENT_DONE, 0);
    }
}

}  // namespace qelta
