// WriteUserPlan - the user's plan file (UserPlan.Txt in the mailbox) as
// Mailer_Daemon sets and reads it.
//
// Written whole under a temporary name and renamed into place under
// StoreLock, so a reader (the Finger server) sees the old plan or the new
// one, never half of one. Lines are cut to 255 characters and end in LF.
#pragma once

#include <string>
#include <vector>

#include "store/UserRecord.h"

namespace qelta {

inline constexpr char kUserPlanName[] = "UserPlan.Txt";
inline constexpr size_t kPlanLineMax = 255;

// False (last error set) when the plan could not be written.
bool WriteUserPlan(const UserRecord& user, const std::vector<std::string>& lines);
// The plan's lines; false when the user has no plan file.
bool ReadUserPlan(const UserRecord& user, std::vector<std::string>& lines);

}  // namespace qelta
