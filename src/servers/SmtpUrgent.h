// SmtpUrgent - UrgentPending, the SMTP server's request for an immediate
// connection.
//
// Set at the end of a session that queued a priority message (when an
// incoming mail server is configured); the schedule tick of MainWindow
// reads and clears it. A plain flag: setting it twice asks once.
#pragma once

namespace qelta {

void SetUrgentPending(bool on);
bool UrgentPending();
// Reads and clears it in one step.
bool TakeUrgentPending();

}  // namespace qelta
