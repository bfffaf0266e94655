// Counters - the two queue counts and their recounts.
#include "store/Counters.h"

#include <mutex>
#include <string>

#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"
#include "store/StoreNotify.h"
#include "store/StoreTexts.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta {

namespace {

// Guarded by StateLock.
int32_t g_incoming = 0;
int32_t g_outgoing = 0;

// Brings a 64-bit sum into the range 0 to INT32_MAX: -3 gives 0, and 3000000000 gives 2147483647.
int32_t Clamped(int64_t n) {
    if (n < 0) return 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Called with StateLock held.
void TrayTip(const StoreNotifications& hooks) {
    if (hooks.trayTip) hooks.trayTip(g_incoming, g_outgoing);
}

void RefreshStatus(const StoreNotifications& hooks) {
    if (hooks.refreshStatus) hooks.refreshStatus();
}

// Directories whose names match the pattern are not counted. An empty dir, which OutQueueDir
// returns when it cannot make the queue, counts as no files.
int32_t CountFiles(const std::string& dir, const char* pattern) {
    int32_t n = 0;
    if (dir.empty()) return 0;
    for (const auto& e : ListFiles(dir, pattern)) n += e.isDir ? 0 : 1;
    return n;
}

}  // namespace

int32_t IncomingCount() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    return g_incoming;
}

int32_t OutgoingCount() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    return g_outgoing;
}

// The total, the tray tip and the user's own count change under one hold of StateLock, so no other
// thread sees them disagree. The status and queue hooks run after it is released. An empty userId
// changes the total alone.
void ModifyIncomingCount(std::string_view userId, int32_t delta) {
    const auto hooks = CurrentStoreNotifications();
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        // Clamped before it is shown: a count below 0 means nothing on the
        // tray. The log shows the sum before the clamp, so a miscount that
        // would have gone below 0 can be seen there.
        const int64_t sum = static_cast<int64_t>(g_incoming) + delta;
        // With a count of 2 and a delta of -5, the count becomes 0 and the log line carries -3.
        g_incoming = Clamped(sum);
        LogPrintf(3, store_text::kModifyPop3Queue, delta, static_cast<int32_t>(sum));
        TrayTip(*hooks);
        if (!userId.empty()) AddWaitingCount(userId, delta);
    }
    RefreshStatus(*hooks);
    if (hooks->userQueueChanged) hooks->userQueueChanged(std::string(userId));
}

// Replaces the total only; the users' waiting counts are not touched, so the caller sets those
// itself, as RecountAll does.
void SetIncomingCount(int32_t n) {
    const auto hooks = CurrentStoreNotifications();
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        g_incoming = Clamped(n);
        TrayTip(*hooks);
    }
    RefreshStatus(*hooks);
    if (hooks->queueSummaryChanged) hooks->queueSummaryChanged();
}

void ModifyOutgoingCount(int32_t delta) {
    const auto hooks = CurrentStoreNotifications();
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        // Added in 64 bits, since two int32_t values can overflow before Clamped sees the sum.
        const int64_t sum = static_cast<int64_t>(g_outgoing) + delta;
        g_outgoing = Clamped(sum);
        LogPrintf(3, store_text::kModifySmtpQueue, delta, static_cast<int32_t>(sum));
        TrayTip(*hooks);
    }
    // StateLock is released first: the check may start the SMTP client.
    if (delta > 0 && GetSettings()->RecheckOutgoingMail && hooks->immediateSendCheck) {
        // Reached only when mail was added; a removal gives the client nothing new to send.
        hooks->immediateSendCheck();
    }
    RefreshStatus(*hooks);
    if (hooks->outgoingQueueChanged) hooks->outgoingQueueChanged();
}

void RecountOutgoing() {
    const auto hooks = CurrentStoreNotifications();
    // Counted before StateLock is taken. OutQueueDir takes StoreLock, and RecountUserWaiting takes
    // StoreLock and then StateLock, so calling it under StateLock would reverse that order and
    // could deadlock.
    const int32_t n = CountFiles(OutQueueDir(), kQueuePattern);
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock());
        g_outgoing = n;
        TrayTip(*hooks);
    }
    RefreshStatus(*hooks);
}

void RecountAll() {
    RecountOutgoing();
    int64_t total = 0;
    const auto users = GetUsers();
    // RecountUserWaiting also stores each user's own count, so the total is built from the same
    // numbers. A user without a mailbox adds 0.
    for (const auto& user : users->Records()) total += RecountUserWaiting(user);
    SetIncomingCount(Clamped(total));
}

// Runs no hooks and leaves the users' waiting counts as they are.
void ResetCountersForTesting() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    g_incoming = 0;
    g_outgoing = 0;
}

}  // namespace qelta
