// CycleTally - what the provider clients of one mail cycle collected and sent.
//
// The POP3 client counts each message it has stored here, the SMTP client
// each message the provider accepted; the mail cycle takes the counts when
// its last client has ended and writes one line for the cycle.
#pragma once

#include <cstdint>

namespace qelta {

struct CycleCounts {
    uint32_t collected = 0;
    uint32_t sent = 0;
};

void CountCollectedMessage();
void CountSentMessage();
// The counts since the last call, which starts the next cycle at zero.
CycleCounts TakeCycleCounts();

}  // namespace qelta
