// FingerTexts - every reply and log text of the Finger server.
#pragma once

namespace qelta::finger_texts {

inline constexpr char kServerName[] = "FINGER";

inline constexpr char kListHeader[] = "UserId               Waiting Mail\r\n-------             --------------\r\n";
inline constexpr char kListLine[] = "%-20.20s ";
inline constexpr char kWaitingYes[] = "Y\r\n";
inline constexpr char kWaitingNo[] = "N\r\n";
inline constexpr char kDetails[] = "UserId: %.100s\r\nEmail Address: %.200s\r\n";
inline constexpr char kHasMail[] = "\r\nUser has waiting messages\r\n";
inline constexpr char kNoMail[] = "\r\nUser has no waiting messages\r\n";
inline constexpr char kPlan[] = "Plan:\r\n";
inline constexpr char kNoPlan[] = "No Plan.\r\n";

inline constexpr char kLogReceived[] = "Received - \"%.100s\"\n";
inline constexpr char kLogVerbose[] = "Set Verbose\n";
inline constexpr char kLogUserList[] = "Sending User List\n";
inline constexpr char kLogUserDetails[] = "Sending User Details\n";
inline constexpr char kLogAbort[] = "Abort\n";

}  // namespace qelta::finger_texts
