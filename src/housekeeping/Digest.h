// Digest - one message a period for the digest subscribers of a list.
//
// Posts to a list with the digest bit are kept in its directory as
// Dig<dd><n>.MSG as they are distributed. At the housekeeper's start and at
// each change of day every digest list <name>_Digest whose main list is
// due gets one message: the posts kept before today, grouped by topic (the
// subject without its "Re:"-style prefixes) and sorted, written to
// Digest<mm><dd>.out and sent to the digest list's members. A post leaves
// only once a digest holding it has been sent; LastDig.Dat's file time is
// the time of the last digest. Digest files older than the list's keep
// length are removed when the next digest is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

class CUserList;
class CUserListList;

// Every due digest, under ListLock.
void DigestProcessing();

// A mailing list with the digest bit and a digest list, whose last digest
// (LastDig.Dat) is frequency x 201 units of 2^32 x 100 ns old, or unknown.
bool IsDigestDue(const CUserList& main, const CUserListList& all);

// Builds and sends one digest; false when it was not sent (its posts stay).
bool CreateDigest(const CUserList& main, const CUserList& digest);

// The topic of a subject: "Re: Fw: Plans" gives "Plans".
std::string DigestTopic(std::string_view subject);

}  // namespace qelta
