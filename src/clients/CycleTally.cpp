// CycleTally - the counters, shared by the client threads.
#include "clients/CycleTally.h"

#include <atomic>

namespace qelta {

namespace {
std::atomic<uint32_t> collected{0};
std::atomic<uint32_t> sent{0};
}  // namespace

void CountCollectedMessage() { ++collected; }
void CountSentMessage() { ++sent; }

CycleCounts TakeCycleCounts() {
    CycleCounts c;
    c.collected = collected.exchange(0);
    c.sent = sent.exchange(0);
    return c;
}

}  // namespace qelta
