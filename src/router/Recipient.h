// Recipient - one entry of a router's recipient list.
//
// A local entry holds the local part only; a remote one the full address,
// qualified with the default domain. The kind records how strong the reason
// for the entry is; adding a name again keeps the smaller kind.
#pragma once

#include <string>

namespace qelta {

enum RecipientKind : int {
    kKindEnvelope = 0,      // given by the envelope or by the message's creator
    kKindForced = 1,        // forced or redirected
    kKindApparentlyTo = 2,  // from an Apparently-To field
    kKindHeader = 3,        // from a header field (To, Cc, Received "for", subject)
};

struct Recipient {
    std::string name;
    int kind = kKindEnvelope;
    bool valid = true;       // false: a local name without a mailbox
    bool remote = false;     // goes out through the provider's SMTP server
    bool forwarded = false;  // remote, handled by an SMTP forwarding rule
    bool list = false;       // stands for a mailing list
};

}  // namespace qelta
