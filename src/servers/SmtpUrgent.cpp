// SmtpUrgent - the UrgentPending flag.
#include "servers/SmtpUrgent.h"

#include <atomic>

namespace qelta {

namespace {
// One process-wide atomic flag; the exchange reads and clears together, so no request set in
// between is lost.
std::atomic<bool> urgentPending{false};
}

void SetUrgentPending(bool on) { urgentPending.store(on); }
bool UrgentPending() { return urgentPending.load(); }
bool TakeUrgentPending() { return urgentPending.exchange(false); }

}  // namespace qelta
