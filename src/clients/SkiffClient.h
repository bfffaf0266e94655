// SkiffClient - the client side of the file transfer with a second
// installation reached through a directory (a network share, a synced
// folder, a removable disk).
//
// Receiving asks the other side for a user's mailbox with a GET file, waits
// for its USE answer, and moves the waiting messages into the local mailbox
// of the same user. Sending moves the local outgoing queue into the other
// side's OutQueue. Either way a file is removed from its source only after
// its copy is whole and named (synced, renamed, directory synced), and each
// step leaves a local trace ("~S", "~X" names) from which an interrupted run
// is finished by the next one, so a crash neither loses nor doubles a message.
#pragma once

namespace qelta {

// Receives for mail-server entry `index`, whose Pop3Server is "\<path>"
// and whose AcceptDomains lists the user ids (";"-separated). Runs on the
// POP3 client's thread.
void SkiffReceive(int index);

// Sends the outgoing queue over connection `connection`, whose only SMTP
// server entry is "\<path>". Runs on the SMTP client's thread, which holds
// the queue lock.
void SkiffSend(int connection);

}  // namespace qelta
