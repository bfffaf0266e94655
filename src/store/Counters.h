// Counters - the incoming and outgoing message counts.
//
// The incoming count is every waiting "I*.TMP" file of every user, the
// outgoing count every "Q*.TMP" file of the outgoing queue. Both change only
// under StateLock and never go below 0, however many removals are reported.
// Each change updates the tray tip, the status and the queue windows through
// the store's notification hooks.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelta {

int32_t IncomingCount();
int32_t OutgoingCount();

// Adds delta to the incoming count and to the user's waiting count.
void ModifyIncomingCount(std::string_view userId, int32_t delta);
void SetIncomingCount(int32_t n);
// Adds delta to the outgoing count; new outgoing mail may be sent at once
// when RecheckOutgoingMail is set.
void ModifyOutgoingCount(int32_t delta);
// Counts the outgoing queue's files into the outgoing count.
void RecountOutgoing();
// RecountOutgoing, then every user's waiting count and the incoming count
// from the mailboxes. Called at start-up.
void RecountAll();

// Tests only: both counts back to 0.
void ResetCountersForTesting();

}  // namespace qelta
