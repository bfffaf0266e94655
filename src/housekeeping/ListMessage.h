// ListMessage - the two rewritings of a post for a mailing list: the copy
// sent to the members (header modifications, password marker removed,
// signature), and the post rebuilt from a moderator's approving reply.
//
// Both write a new Local file <base>/ML*.TMP, left open for reading in
// `out`; the caller deletes it when the distribution ends.
#pragma once

#include <string>
#include <string_view>

#include "router/QueueFile.h"

namespace qelta {

class CFile;
class CUserList;

// False (logged) when the temporary file cannot be made or written.
// Without `signature` the list's SIGNATURE.MSG is not appended (a post
// sent for moderation comes back to be distributed, and gets it then).
bool ProcessListMessage(const CUserList& list, CFile& in, QueueFileType type, CFile& out,
                        std::string_view passwordMarker, std::string_view originator,
                        bool signature = true);

enum class ModeratedResult {
    Rebuilt,     // out holds the post
    NotAReply,   // no quoted moderation request: the message is the moderator's own
    CutOff,      // the quoted post ends before its header does
    Failed,      // the temporary file could not be made or written
};
// Rebuilds an approved post from the moderator's reply, which quotes the
// moderation request; originator and subject are the post's.
ModeratedResult ProcessModeratedMessage(const CUserList& list, CFile& in, QueueFileType type,
                                        CFile& out, std::string& originator,
                                        std::string& subject);

// Deletes a temporary file of a distribution (the file is closed first).
void DeleteListTemp(CFile& file);

}  // namespace qelta
