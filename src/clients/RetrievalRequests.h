// RetrievalRequests - users' answers to "Retrieve Query" notices: fetch or
// delete a message held at the provider.
//
// The housekeeper appends lines to the request file under StoreLock. The
// POP3 client moves the file to a work name under StoreLock before reading
// (appending to a work file left by an unfinished session), so lines that
// arrive while it runs land in a new request file instead of being deleted
// with the old one. The work file is deleted after a successful session
// that leaves mail on the server. Only requests from local users count.
#pragma once

#include <string>
#include <vector>

#include "clients/ServerMessage.h"

namespace qelta {

struct MailServerConfig;

// Marks table entries for retrieval or deletion by the pending requests.
void ApplyRetrievalRequests(const MailServerConfig& server, std::vector<ServerMessage>& table);
// Removes the work file after a successful session.
void FinishRetrievalRequests(const MailServerConfig& server);

// The local user id of a requester ("ann", "ann@our.domain"); "" when the
// requester is not one of our users.
std::string LocalRequester(const std::string& requester);

}  // namespace qelta
