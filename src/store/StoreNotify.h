// StoreNotify - how the store tells the rest of the server that something
// changed.
//
// The tray icon, status window, queue browser, queue summary and user list
// display belong to layers above the store, and the immediate-send check to
// the mail-cycle code; each installs its part here. Every hook must be quick
// (post a message): the tray hook runs while StateLock is held. An empty
// hook is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qelta {

struct StoreNotifications {
    // The counts changed: the tray tip shows "In:%d-Out:%d".
    std::function<void(int32_t incoming, int32_t outgoing)> trayTip;
    // Refresh the status texts and window.
    std::function<void()> refreshStatus;
    // A user's mailbox gained or lost messages (queue browser, queue summary).
    std::function<void(const std::string& userId)> userQueueChanged;
    // The outgoing queue changed (queue browser).
    std::function<void()> outgoingQueueChanged;
    // The incoming count was set from a recount (queue summary).
    std::function<void()> queueSummaryChanged;
    // A mailbox was locked or unlocked (user list display).
    std::function<void(const std::string& userId, bool locked)> userLockChanged;
    // Outgoing mail arrived and RecheckOutgoingMail is set: send it now if
    // a connection is up. Called with no store lock held.
    std::function<void()> immediateSendCheck;
};

void SetStoreNotifications(StoreNotifications n);
// The installed set; never null (empty hooks when none).
std::shared_ptr<const StoreNotifications> CurrentStoreNotifications();

}  // namespace qelta
