// Forwarder - the housekeeper's SMTP forwarding step and the thread that
// sends one forwarding queue file ("FQ" in the HouseKeeper directory).
//
// A file leaves the queue only once its fate is known: sent (the host
// answered the final dot positively), refused for good (a 5xx reply:
// reported to the sender and the administrator, archived as "AQ"), or given
// up after about three days of failed tries (reported the same way). A host
// that cannot be reached, a 4xx reply or a lost connection holds the file as
// "HQ"; held files go back to "FQ" once no "FQ" file is left and at least
// ForwardRetryDelay seconds have passed since the last hold. A crash at any
// point leaves the file queued, so it is sent again: at most the one message
// whose final dot was answered just before the crash arrives twice.
#pragma once

#include <string>

namespace qelta {

// One pass of the step: starts the thread for the first "FQ" file, or puts
// the held files back; true when it did work (or a thread is running).
bool ForwardingStep();
// The thread's work for one file, on the calling thread.
void ForwardFile(const std::string& path);
// A forwarding thread is running.
bool ForwardingBusy();

// Forgets the last hold and the reported target (tests).
void ResetForwardingStateForTesting();

// Installs the table's loading at start-up and the router's questions.
void InstallForwarding();

}  // namespace qelta
