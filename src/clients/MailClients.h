// MailClients - how a mail cycle starts the provider clients.
//
// Each Start function starts the client's thread and returns at once. The
// thread keeps the cycle's contract whatever happens: the POP3 client takes
// Pop3ClientBusy without waiting and sets Pop3ClientStarted (also on every
// early exit); the SMTP client takes SmtpClientBusy without waiting, then
// SmtpQueueLock; both post WM_CLIENT_DONE (0) to the main window when they
// end, in every case, so the cycle's ClientCount returns to 0.
#pragma once

namespace qelta {

// The POP3 client for mail server `serverIndex` (ServerSettings::MailServers).
// A Pop3Server of "*<seconds>" is a waiting entry: it waits up to that many
// seconds (15 when none are given) for SmtpArrivalEvent instead of collecting.
void StartPop3Client(int serverIndex);

// The SMTP client sending the outgoing queue over connection `connection`.
void StartSmtpClient(int connection);
// The SMTP client's work on the calling thread (what StartSmtpClient's
// thread runs), for callers that are already on a thread of their own.
void RunSmtpClient(int connection);

}  // namespace qelta
