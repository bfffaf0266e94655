// UserState - run-time fields of each user, apart from the published list.
//
// The waiting count and the kept mailbox path change while sessions run, so
// they cannot sit in the immutable user records. They are kept here by user
// id without case; an entry appears on first use and
// outlives list changes (a user removed and added again finds its counts).
// The table's own mutex is a leaf lock: nothing is called while it is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/UserRecord.h"

namespace qelta {

// Messages waiting in the user's mailbox (never below 0).
int32_t WaitingCount(std::string_view userId);
void SetWaitingCount(std::string_view userId, int32_t count);
// Adds delta, clamped at 0; returns the new count.
int32_t AddWaitingCount(std::string_view userId, int32_t delta);

// The mailbox path kept by MakeMailbox ("" when none is kept).
std::string KeptMailboxPath(std::string_view userId);
void SetKeptMailboxPath(std::string_view userId, const std::string& path);

// The failed logons are counted by the logon throttle (core/LogonThrottle.h),
// the one rule every server uses; these are its older per-user face.
uint32_t FailedLogons(std::string_view userId);

// After a wrong password: one more failed logon, then a wait of that many
// seconds (at most 10) on the Clock. Callers that can should use
// logon::Check/Failed/Succeeded instead, which refuse at once rather than
// hold a session asleep.
void FailedLogonDelay(const UserRecord& rec);
// After a good logon.
void ClearFailedLogons(const UserRecord& rec);

// Tests only: forgets every entry, and the logon throttle's.
void ResetUserStatesForTesting();

}  // namespace qelta
