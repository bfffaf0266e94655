// SkiffServer - the side of the file transfer every installation runs for
// a second one that reaches its base directory: it answers mailbox
// requests (GET files) with USE files, releases a mailbox when its client
// is done, and routes the queue files ("PQ") the client dropped into its
// OutQueue. All three run on the housekeeper thread.
//
// A client that is gone must not hold a mailbox for ever: a request that
// has not been touched for kSkiffStaleMs is cleared (logged), and the
// mailbox is then released as for a finished client.
#pragma once

#include <string>
#include <string_view>

namespace qelta {

// Every 10 seconds, in this order.
void SkiffServeRequests();
void SkiffReleaseMailboxes();
// Every pass: routes one "PQ" file; true when one was handled.
bool SkiffRouteQueued();

// The address of a "RCPT TO:" envelope command (without its "*"): between
// "<" and ">" ("" without ">"), or without "<" the trimmed rest.
std::string SkiffRecipient(std::string_view command);

}  // namespace qelta
